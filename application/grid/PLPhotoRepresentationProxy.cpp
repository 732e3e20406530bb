#include "grid/PLPhotoRepresentationProxy.h"

#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/NotificationCenter.h"
#include "grid/PLQueueManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcGrid, "pelorin.grid")
} // namespace

PLPhotoRepresentationProxy::PLPhotoRepresentationProxy(const PLPhotoRepresentationPtr& representation,
                                                       QMConceptualSize conceptualSize)
    : size_(conceptualSize), representation_(representation)
{
}

PLPhotoRepresentationPtr PLPhotoRepresentationProxy::representation() const
{
    QMutexLocker locker(&lock_);
    return representation_;
}

void PLPhotoRepresentationProxy::setRepresentation(const PLPhotoRepresentationPtr& representation)
{
    if (!representation)
        return;   // a proxy always stands for some representation
    QMutexLocker locker(&lock_);
    representation_ = representation;
}

bool PLPhotoRepresentationProxy::holdsSmallerImage() const
{
    return quint32(representation()->linkConceptualSize()) < quint32(size_);
}

QUrl PLPhotoRepresentationProxy::filePathURL() const
{
    if (holdsSmallerImage())
        const_cast<PLPhotoRepresentationProxy*>(this)->enqueueDownloadWithHighPriority(false);
    return representation()->filePathURL();
}

QUrl PLPhotoRepresentationProxy::qlFilePathURL() const
{
    if (holdsSmallerImage())
        const_cast<PLPhotoRepresentationProxy*>(this)->enqueueDownloadWithHighPriority(true);
    return representation()->qlFilePathURL();
}

void PLPhotoRepresentationProxy::enqueueDownloadWithHighPriority(bool highPriority)
{
    enqueueDownload(highPriority, size_ == 1   ? platform::QueuePriority::VeryHigh
                                  : size_ == 2 ? platform::QueuePriority::High
                                               : platform::QueuePriority::Normal);
}

void PLPhotoRepresentationProxy::enqueueDownloadAheadOfThumbnails()
{
    if (holdsSmallerImage())
        enqueueDownload(false, AheadOfThumbnailsPriority);
}

void PLPhotoRepresentationProxy::enqueueDownload(bool highPriority, platform::QueuePriority priority)
{
    if (!isProxy() || haveEnqueuedDownload())
        return;
    const QMPhotoPtr photo = representation()->photo();
    if (!photo || photo->photoSizeLinks().isEmpty())
        return;   // nothing to fetch: no request for an empty address
    if (haveEnqueuedDownload_.exchange(true))
        return;
    PLPhotoRepresentationProxyPtr self = shared_from_this();
    platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresenationDidBeginDownloadNotification, self);

    PLDownloadRecordPtr record = PLDownloadRecord::create();
    record->setPhoto(photo);
    record->setSize(size_);

    auto completion = [self](const PLDownloadRecordPtr& finished) {
        PLPhotoRepresentationPtr fresh = PLPhotoRepresentation::create(finished->photo(), finished->size());
        // The file goes in before the representation is handed over, so that
        // a grid thread never finds the new representation without its file.
        fresh->setFilePathURL(finished->downloadPath());
        self->setRepresentation(fresh);
        self->setIsProxy(false);
        if (PLPhotoRepresentationProxyOwner* owner = self->owner_.load())
            owner->proxyDidDownloadImage(fresh);
        platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresentationDidDownloadNotification, fresh);
    };
    auto failure = [self](const PLDownloadRecordPtr&, const platform::Error& error) {
        qCWarning(lcGrid, "Error: %s (%s)", qUtf8Printable(error.localizedDescription()), qUtf8Printable(error.failingURLString()));
        platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresentationFailedDownloadNotification, self);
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
    operation->setFileName(PLPhotoRepresentation::cacheFileName(record->photo(), size_));
    operation->setShouldWriteMetadataToFile(false);
    operation->setQueuePriority(priority);
    PLQueueManager& manager = PLQueueManager::sharedManager();
    (highPriority ? manager.highPriorityQueue() : manager.thumbnailQueue())->addOperation(operation);
}
