#include "grid/PLPhotoRepresentationProxy.h"

#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcGridDownloads, "pelorin.grid")

platform::QueuePriority priorityForSize(QMConceptualSize size)
{
    return size == 1   ? platform::QueuePriority::VeryHigh
           : size == 2 ? platform::QueuePriority::High
                       : platform::QueuePriority::Normal;
}

} // namespace

PLProxyDownloadOperation::PLProxyDownloadOperation(const PLPhotoRepresentationProxyPtr& proxy, const QMPhotoPtr& photo)
    : proxy_(proxy), photo_(photo)
{
    setQueuePriority(priorityForSize(proxy->size()));
}

QMConceptualSize PLProxyDownloadOperation::size() const
{
    return proxy_->size();
}

std::shared_ptr<PLDownloadToDiskOperation> PLProxyDownloadOperation::downloadOperation() const
{
    std::lock_guard lock(mutex_);
    return download_;
}

void PLProxyDownloadOperation::start()
{
    if (isCancelled()) {
        setFinished(true);
        return;
    }
    setExecuting(true);
    // The record and the engine's operation are made and run on the main
    // thread, where the engine works (and where the queue starts this).
    if (platform::MainQueue::isMainThread()) {
        begin();
        return;
    }
    auto self = std::static_pointer_cast<PLProxyDownloadOperation>(shared_from_this());
    platform::MainQueue::async([self] { self->begin(); });
}

void PLProxyDownloadOperation::begin()
{
    if (isCancelled()) {
        end();
        return;
    }
    auto download = makeDownloadOperation(proxy_, photo_);
    auto self = std::static_pointer_cast<PLProxyDownloadOperation>(shared_from_this());
    download->setCompletionBlock([self] { self->end(); });
    {
        std::lock_guard lock(mutex_);
        download_ = download;
    }
    if (isCancelled())
        download->cancel();
    download->start();
}

void PLProxyDownloadOperation::cancel()
{
    platform::Operation::cancel();
    if (const auto download = downloadOperation())
        download->cancel();
}

void PLProxyDownloadOperation::end()
{
    {
        std::lock_guard lock(mutex_);
        download_.reset();   // what the download held goes with it
    }
    setExecuting(false);
    setFinished(true);
}

std::shared_ptr<PLDownloadToDiskOperation> PLProxyDownloadOperation::makeDownloadOperation(
    const PLPhotoRepresentationProxyPtr& proxy, const QMPhotoPtr& photo)
{
    const QMConceptualSize size = proxy->size();
    PLDownloadRecordPtr record = PLDownloadRecord::create();
    record->setPhoto(photo);
    record->setSize(size);

    auto completion = [proxy](const PLDownloadRecordPtr& finished) {
        PLPhotoRepresentationPtr fresh = PLPhotoRepresentation::create(finished->photo(), finished->size());
        // The file goes in before the representation is handed over, so that
        // a grid thread never finds the new representation without its file.
        fresh->setFilePathURL(finished->downloadPath());
        proxy->setRepresentation(fresh);
        proxy->setIsProxy(false);
        if (PLPhotoRepresentationProxyOwner* owner = proxy->owner())
            owner->proxyDidDownloadImage(fresh);
        platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresentationDidDownloadNotification, fresh);
    };
    auto failure = [proxy](const PLDownloadRecordPtr&, const platform::Error& error) {
        qCWarning(lcGridDownloads, "Error: %s (%s)", qUtf8Printable(error.localizedDescription()),
                  qUtf8Printable(error.failingURLString()));
        platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresentationFailedDownloadNotification, proxy);
    };
    // Into the photo cache's own folder, under a name made here: a server
    // never chooses where an image goes, and never reaches a user's file in
    // the caches folder (which can be a download destination). Without a
    // photo cache the download fails; it never falls back on the user's
    // download folder.
    QString cache = PLFolderUtilities::photoCacheFolder();
    if (cache.isNull())
        cache = QLatin1String("");
    auto operation = PLDownloadToDiskOperation::create(record, cache, completion, failure);
    operation->setFileName(PLPhotoRepresentation::cacheFileName(photo, size));
    operation->setShouldWriteMetadataToFile(false);
    operation->setQueuePriority(priorityForSize(size));
    return operation;
}
