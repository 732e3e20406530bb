#include "downloads/PLDownloadToDiskOperation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QThread>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appkit/Alert.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bookmark.h"
#include "foundation/MainQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"

namespace {
Q_LOGGING_CATEGORY(lcDownloads, "pelorin.downloads")
} // namespace

using platform::Error;
using platform::URLDownload;

namespace {

const QString& DestinationPreferenceKey = PLRDownloadToDiskDestinationPreferenceKey;
const QString& DestinationCachesFolder = PLDownloadToDiskDestinationCachesFolder;
const QString& DestinationOtherFolder = PLDownloadToDiskDestinationOtherFolder;
const QString& DestinationOtherURLKey = PLDownloadToDiskDestinationOtherURLKey;

constexpr int MaximumFileNameBytes = 255;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder check of the destination setting: failures are shown with the
// standard error presentation, which waits for the user.
bool folderIsReady(const QString& path)
{
    if (path.isEmpty())
        return false;
    return PLFolderUtilities::createWritableDirectoryAtPathIfRequired(
        path, [](const Error& error) { platform::Alert::presentError(error); });
}

} // namespace

PLDownloadToDiskOperation::PLDownloadToDiskOperation(const PLDownloadRecordPtr& downloadRecord,
                                                     const QString& destinationFolder,
                                                     PLDownloadCompletionHandler completionBlock,
                                                     PLDownloadFailureHandler failureBlock)
    : completionBlock_(std::move(completionBlock)),
      failureBlock_(std::move(failureBlock)),
      downloadRecord_(downloadRecord),
      destinationFolder_(destinationFolder)
{
    // Made on whichever thread asks for a download; it runs on the main thread.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

std::shared_ptr<PLDownloadToDiskOperation> PLDownloadToDiskOperation::create(const PLDownloadRecordPtr& downloadRecord,
                                                                             const QString& destinationFolder,
                                                                             PLDownloadCompletionHandler completionBlock,
                                                                             PLDownloadFailureHandler failureBlock)
{
    return std::make_shared<PLDownloadToDiskOperation>(downloadRecord, destinationFolder, std::move(completionBlock),
                                                       std::move(failureBlock));
}

PLDownloadToDiskOperation::~PLDownloadToDiskOperation()
{
    if (download_) {
        download_->cancel();
        download_->deleteLater();
        download_ = nullptr;
    }
    // An operation that goes away unfinished (at quit, say) leaves no empty
    // file under the name it reserved.
    removeReservation();
}

// The URL download's callbacks end a cancelled operation: the transfer
// stops and the operation completes without calling a handler.
bool PLDownloadToDiskOperation::endIfCancelled()
{
    if (!isCancelled())
        return false;
    stopDownload();
    completeOperation();
    return true;
}

std::shared_ptr<PLDownloadToDiskOperation> PLDownloadToDiskOperation::sharedThis()
{
    return std::static_pointer_cast<PLDownloadToDiskOperation>(shared_from_this());
}

void PLDownloadToDiskOperation::start()
{
    const PLDownloadRecordPtr record = downloadRecord();
    if (isCancelled() || !record || !record->photo()) {
        completeOperation();
        return;
    }
    if (!platform::MainQueue::isMainThread()) {
        auto self = sharedThis();
        platform::MainQueue::async([self] { self->start(); });
        return;
    }
    auto keep = sharedThis();
    setExecuting(true);
    beginDownloadOperation();
}

void PLDownloadToDiskOperation::beginDownloadOperation()
{
    if (isCancelled()) {
        completeOperation();
        return;
    }
    if (shouldRespectCanDownloadFlag()) {
        if (downloadRecord()->photo()->canDownload()) {
            // On the next turn of the event loop; a cancel withdraws it.
            pendingDownloadPhoto_ = true;
            const quint64 generation = ++pendingGeneration_;
            auto self = sharedThis();
            platform::MainQueue::async([self, generation] {
                if (!self->pendingDownloadPhoto_ || self->pendingGeneration_ != generation)
                    return;
                self->pendingDownloadPhoto_ = false;
                self->downloadPhoto();
            });
        } else {
            completeOperationWithDownloadDeniedError();
        }
        return;
    }
    downloadPhoto();
}

void PLDownloadToDiskOperation::completeOperationWithDownloadDeniedError()
{
    const PLDownloadRecordPtr record = downloadRecord();
    record->setDownloadError(Error(PLDownloadToDiskErrorDomain, ErrorCodeDownloadDenied));
    record->setFailed(true);
    record->setCompleted(true);
    completeOperation();
}

void PLDownloadToDiskOperation::downloadPhoto()
{
    auto keep = sharedThis();
    if (isCancelled()) {
        completeOperation();
        return;
    }
    const PLDownloadRecordPtr record = downloadRecord();
    const QMPhotoSizeLinks links = record->photo()->photoSizeLinks();
    std::optional<QMPhotoLink> link = links.linkForConceptualSize(record->size());
    if (!link)
        link = links.largestAvailablePhotoLink();
    const QNetworkRequest request(link ? link->photoURL() : QUrl());
    setDownload(new URLDownload(request, this));
}

void PLDownloadToDiskOperation::cancelDownload()
{
    auto keep = sharedThis();
    cancel();
    if (!download_) {
        pendingDownloadPhoto_ = false;
        completeOperation();
    }
}

void PLDownloadToDiskOperation::completeOperation()
{
    // Whatever did not end in a finished file leaves nothing behind.
    if (download_)
        stopDownload();
    removeReservation();   // a finished download took its reservation over already
    setFinished(true);
    setExecuting(false);
}

void PLDownloadToDiskOperation::stopDownload()
{
    if (download_)
        download_->cancel();
    setDownload(nullptr);
}

void PLDownloadToDiskOperation::removeReservation()
{
    if (reservedPath_.isEmpty())
        return;
    struct stat st {};
    const QByteArray path = encoded(reservedPath_);
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0
        && quint64(st.st_dev) == reservedDevice_ && quint64(st.st_ino) == reservedInode_)
        ::unlink(path.constData());
    reservedPath_.clear();
}

QNetworkRequest PLDownloadToDiskOperation::downloadWillSendRequestRedirectResponse(platform::URLDownload* download,
                                                                                   const QNetworkRequest& request,
                                                                                   const platform::URLResponse&)
{
    auto keep = sharedThis();
    endIfCancelled();
    return request;
}

void PLDownloadToDiskOperation::downloadDecideDestinationWithSuggestedFilename(platform::URLDownload* download,
                                                                               const QString& filename)
{
    auto keep = sharedThis();
    if (endIfCancelled())
        return;
    const PLDownloadRecordPtr record = downloadRecord();
    const QString folder = destinationFolder();
    Error folderError;
    const bool ready = !folder.isNull()
        && PLFolderUtilities::createWritableDirectoryAtPathIfRequired(folder, [&folderError](const Error& error) {
               folderError = error;
           });
    if (!ready) {
        stopDownload();
        if (!folderError.isNull())
            record->setDownloadError(folderError);
        record->setFailed(true);
        record->setCompleted(true);
        completeOperation();
        return;
    }

    QString fileName = URLDownload::safeFileName(filename);
    if (shouldUsePhotoTitleAsFileName()) {
        const QString base = fileBaseNameForTitle(record->photo()->title());
        if (!base.isEmpty()) {
            fileName = uniqueFileNameInDirectory(folder, base);
        } else {
            // A photo without a title keeps the server's name, but a user's
            // folder may already hold a file of that name (an earlier
            // download of the same photo, perhaps edited since): it gets a
            // numbered name of its own rather than replacing that file.
            const QFileInfo server(fileName);
            const QString extension = server.suffix();
            const QString serverBase = extension.isEmpty() ? fileName : server.completeBaseName();
            if (!serverBase.isEmpty())
                fileName = uniqueFileNameWithExtension(folder, serverBase, extension);
        }
    }
    download->setDestination(folder + QLatin1Char('/') + fileName, true);
}

QString PLDownloadToDiskOperation::fileBaseNameForTitle(const QString& title)
{
    QString base = title;
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    for (QChar& c : base) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    base = base.trimmed();
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    base = base.trimmed();
    if (base.isEmpty())
        return {};
    // Room for "-9999.jpg": shorten "<base>.jpg" to 250 bytes, keeping ".jpg".
    const QString shortened = URLDownload::shortenedFileName(base + QStringLiteral(".jpg"), MaximumFileNameBytes - 5);
    return shortened.left(shortened.size() - 4);
}

QString PLDownloadToDiskOperation::uniqueFileNameInDirectory(const QString& directory, const QString& baseName)
{
    return uniqueFileNameWithExtension(directory, baseName, QStringLiteral("jpg"));
}

QString PLDownloadToDiskOperation::uniqueFileNameWithExtension(const QString& directory, const QString& baseName,
                                                               const QString& extension)
{
    removeReservation();
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    const auto reserve = [&](const QString& name) -> int {
        const QString path = directory + QLatin1Char('/') + name;
        const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            reservedPath_ = path;
            reservedDevice_ = quint64(st.st_dev);
            reservedInode_ = quint64(st.st_ino);
        }
        ::close(fd);
        return 0;
    };
    // A name is taken when anything (a dangling link included) stands there.
    QString name = platform::StringWithFormat(QStringLiteral("%@%@"), baseName, suffix);
    int result = reserve(name);
    if (result != EEXIST)
        return name;   // reserved, or a folder trouble that the download will report
    for (int d = 1; d <= 9999; ++d) {
        name = platform::StringWithFormat(QStringLiteral("%@-%d%@"), baseName, d, suffix);
        result = reserve(name);
        if (result != EEXIST)
            return name;
    }
    name = platform::StringWithFormat(QStringLiteral("%@%@"), platform::ProcessInfo::globallyUniqueString(), suffix);
    reserve(name);
    return name;
}

void PLDownloadToDiskOperation::downloadDidReceiveResponse(platform::URLDownload*, const platform::URLResponse& response)
{
    auto keep = sharedThis();
    if (endIfCancelled())
        return;
    const PLDownloadRecordPtr record = downloadRecord();
    record->setResponse(response);
    record->setCurrentContentLength(0);
    record->setExpectedContentLength(response.expectedContentLength());
}

void PLDownloadToDiskOperation::downloadDidReceiveAuthenticationChallenge(platform::URLDownload*,
                                                                          const platform::URLAuthenticationChallenge&)
{
    auto keep = sharedThis();
    stopDownload();
    const Error error(PLDownloadToDiskErrorDomain, ErrorCodeAuthenticationRequested);
    const PLDownloadRecordPtr record = downloadRecord();
    record->setDownloadError(error);
    record->setFailed(true);
    record->setCompleted(true);
    failureBlock_(record, error);
    completeOperation();
}

void PLDownloadToDiskOperation::downloadDidReceiveDataOfLength(platform::URLDownload*, quint64 length)
{
    auto keep = sharedThis();
    if (endIfCancelled())
        return;
    const PLDownloadRecordPtr record = downloadRecord();
    record->setCurrentContentLength(record->currentContentLength() + length);
}

void PLDownloadToDiskOperation::downloadDidCreateDestination(platform::URLDownload*, const QString& path)
{
    auto keep = sharedThis();
    if (endIfCancelled())
        return;
    downloadRecord()->setDownloadPath(QUrl::fromLocalFile(path));
}

void PLDownloadToDiskOperation::downloadDidFinish(platform::URLDownload* download)
{
    auto self = sharedThis();
    const PLDownloadRecordPtr record = downloadRecord();
    const QString path = download->destination();
    record->setCompleted(true);
    setDownload(nullptr);
    reservedPath_.clear();   // the reservation now holds the download
    // The data took its name only now: renew the file reference for it.
    record->setDownloadPath(QUrl::fromLocalFile(path));
    if (shouldWriteMetadataToFile()) {
        QUrl sibling;
        if (writeMetadataForPhoto(record->photo(), QUrl::fromLocalFile(path), &sibling)) {
            // One atomic step: the rewritten file replaces the download, and
            // when that fails both stay as they are.
            if (std::rename(encoded(sibling.toLocalFile()).constData(), encoded(path).constData()) != 0)
                qCWarning(lcDownloads, "the rewritten file %s could not replace the download (%s)",
                         qPrintable(sibling.toLocalFile()), strerror(errno));
            record->setDownloadPath(QUrl::fromLocalFile(path));
        }
    }
    platform::MainQueue::async([self, record] { self->completionBlock_(record); });
    completeOperation();
}

void PLDownloadToDiskOperation::downloadDidFailWithError(platform::URLDownload*, const platform::Error& error)
{
    auto self = sharedThis();
    setDownload(nullptr);
    const PLDownloadRecordPtr record = downloadRecord();
    record->setDownloadError(error);
    record->setFailed(true);
    record->setCompleted(true);
    platform::MainQueue::async([self, record, error] { self->failureBlock_(record, error); });
    completeOperation();
}

QString PLDownloadToDiskOperation::destinationFolder()
{
    if (!destinationFolder_.isNull())
        return destinationFolder_;
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    const QString choice = defaults->stringForKey(DestinationPreferenceKey);
    if (choice == DestinationCachesFolder) {
        const QString caches = PLFolderUtilities::userCachesFolder();
        if (folderIsReady(caches))
            return caches;
    } else if (choice == DestinationOtherFolder) {
        const QByteArray bookmark = defaults->dataForKey(DestinationOtherURLKey);
        if (!bookmark.isEmpty()) {
            const QString folder = platform::Bookmark::resolve(bookmark);
            if (!folder.isEmpty() && folderIsReady(folder))
                return folder;
        }
    }
    const QString downloads = PLFolderUtilities::userDownloadsFolder();
    if (folderIsReady(downloads))
        return downloads;
    return {};
}

PLDownloadRecordPtr PLDownloadToDiskOperation::downloadRecord() const
{
    std::lock_guard lock(mutex_);
    return downloadRecord_;
}

void PLDownloadToDiskOperation::setDownloadRecord(const PLDownloadRecordPtr& record)
{
    std::lock_guard lock(mutex_);
    downloadRecord_ = record;
}

void PLDownloadToDiskOperation::setFinished(bool finished)
{
    Q_EMIT isFinishedChanged();
    Operation::setFinished(finished);
    Q_EMIT isFinishedChanged();
}

void PLDownloadToDiskOperation::setExecuting(bool executing)
{
    Q_EMIT isExecutingChanged();
    Operation::setExecuting(executing);
    Q_EMIT isExecutingChanged();
}

platform::URLDownload* PLDownloadToDiskOperation::download() const
{
    return download_;
}

void PLDownloadToDiskOperation::setDownload(platform::URLDownload* download)
{
    if (download_ == download)
        return;
    if (download_)
        download_->deleteLater();
    download_ = download;
    Q_EMIT downloadChanged();
    Q_EMIT isExecutingChanged();
}

QStringList PLDownloadToDiskOperation::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    if (key == QLatin1String("isExecuting"))
        return {QStringLiteral("download")};
    return {};
}
