#include "downloads/PLDownloadToDiskOperation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QBuffer>
#include <QImageReader>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appkit/Alert.h"
#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadSynchronizer.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bookmark.h"
#include "foundation/Bundle.h"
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
// A cancel that comes when every announced byte is in lets the finish run;
// when the finish does not follow within this time, the cancel ends it.
constexpr int LateFinishGraceMilliseconds = 1000;
constexpr qint64 FileWriteFileExistsError = 516;   // Cocoa: a file stands where a folder should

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
    forgetTemporaryFile();
    removeSibling();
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
    if (!link) {
        // Nothing to ask any server for: a clear failure, and no request.
        QVariantMap info;
        info.insert(platform::ErrorKey::LocalizedDescription,
                    platform::LocalizedString(QStringLiteral("The photo service gave no image address for this photo.")));
        downloadDidFailWithError(nullptr, Error(platform::ErrorDomain::URL, platform::URLErrorCode::BadURL, info));
        return;
    }
    QNetworkRequest request(link->photoURL());
    request.setTransferTimeout(stallTimeoutMilliseconds());
    auto* download = new URLDownload(request, this);
    // Every file the engine fetches is an image: anything else (an error
    // page served as 200, a captive portal, nothing) is no download.
    download->setContentCheck([](const QByteArray& firstBytes) {
        // The service's own types by their signatures (JPEG, PNG, GIF), which
        // is what their readers look for; any other by asking the readers.
        if (firstBytes.startsWith("\xFF\xD8\xFF") || firstBytes.startsWith("\x89PNG\r\n\x1A\n")
            || firstBytes.startsWith("GIF87a") || firstBytes.startsWith("GIF89a"))
            return true;
        QByteArray bytes = firstBytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return !QImageReader::imageFormat(&buffer).isEmpty();
    });
    // Nothing waits for the disk here. The photo cache is emptied at every
    // start: its files need not survive a power cut. A user download's data
    // stays in its hidden temporary file, from which the operation makes the
    // final file (the rewritten copy, or the data itself); that file is made
    // durable in the background once it has its name.
    download->setSynchronizesFile(false);
    download->setKeepsDataInTemporaryFile(fileName_.isEmpty());
    setDownload(download);
}

int PLDownloadToDiskOperation::stallTimeoutMilliseconds()
{
    const double seconds = platform::UserDefaults::standardUserDefaults()->doubleForKey(PLDownloadStallTimeoutPreferenceKey);
    if (!(seconds > 0))
        return URLDownload::DefaultTimeoutInterval * 1000;
    return int(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max())));
}

void PLDownloadToDiskOperation::cancelDownload()
{
    auto keep = sharedThis();
    cancel();
    if (finishing_)
        return;   // the data is complete: the finish runs in full
    if (!download_) {
        pendingDownloadPhoto_ = false;
        completeOperation();
        return;
    }
    // The transfer ends now, whatever the network does (a stalled server
    // sends no callback that could see the cancel) - unless every announced
    // byte is in, when the finish is on its way and runs in full.
    const PLDownloadRecordPtr record = downloadRecord();
    const qint64 expected = record->expectedContentLength();
    if (expected > 0 && record->currentContentLength() >= quint64(expected)) {
        QTimer::singleShot(LateFinishGraceMilliseconds, this, [self = sharedThis()] {
            if (!self->finishing_ && !self->isFinished())
                self->endIfCancelled();
        });
        return;
    }
    endIfCancelled();
}

void PLDownloadToDiskOperation::completeOperation()
{
    // Whatever did not end in a finished file leaves nothing behind.
    if (download_)
        stopDownload();
    removeReservation();   // a finished download took its reservation over already
    forgetTemporaryFile();
    removeSibling();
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
    URLDownload::removeReservation(reservedPath_, reservedDevice_, reservedInode_);
    PLDownloadJournal::sharedJournal().removeFile(reservedPath_);
    reservedPath_.clear();
}

// A file of the download's own is done with: out of the journal, and
// removed from the disk unless it took its name. The path is cleared.
static void releaseOwnFile(QString& path, bool movedIntoPlace)
{
    if (path.isEmpty())
        return;
    if (movedIntoPlace) {
        PLDownloadJournal::sharedJournal().fileTookItsName(path);
    } else {
        ::unlink(encoded(path).constData());
        PLDownloadJournal::sharedJournal().removeFile(path);
    }
    path.clear();
}

// The rewritten copy's file is done with.
void PLDownloadToDiskOperation::removeSibling(bool movedIntoPlace)
{
    releaseOwnFile(siblingPath_, movedIntoPlace);
}

// The download's temporary file is done with (the URL download removes it
// itself when it fails).
void PLDownloadToDiskOperation::forgetTemporaryFile(bool movedIntoPlace)
{
    releaseOwnFile(temporaryPath_, movedIntoPlace);
}

// A folder of the operation's own that cannot be used: the record fails with
// an error that names it, and the failure handler hears of it when the
// folder is not one at all (a file stands there).
void PLDownloadToDiskOperation::endWithFolderError(const QString& folder, const Error& folderError)
{
    stopDownload();
    const PLDownloadRecordPtr record = downloadRecord();
    Error error = folderError;
    const bool notAFolder = error.isNull() && !folder.isNull();
    if (notAFolder) {
        QVariantMap info;
        info.insert(platform::ErrorKey::LocalizedDescription,
                    platform::StringWithFormat(platform::LocalizedString(QStringLiteral(
                                                   "The download folder “%@” can’t be used because it is not a folder.")),
                                               folder));
        info.insert(platform::ErrorKey::FilePath, folder);
        error = Error(platform::ErrorDomain::Cocoa, FileWriteFileExistsError, info);
    }
    if (!error.isNull())
        record->setDownloadError(error);
    record->setFailed(true);
    record->setCompleted(true);
    if (notAFolder) {
        auto self = sharedThis();
        platform::MainQueue::async([self, record, error] { self->failureBlock_(record, error); });
    }
    completeOperation();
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
    // The maker's own folder (the photo cache) must be a folder itself, not
    // a link that would send its files somewhere else. One lstat tells that
    // for a folder that stands already (every image but the first); only
    // a missing one goes through the making.
    const bool ownFolder = !fileName_.isEmpty();
    struct stat st {};
    const auto isRealFolder = [&] { return ::lstat(encoded(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode); };
    bool ready = ownFolder && !folder.isEmpty() && isRealFolder();
    if (!ready) {
        ready = !folder.isNull()
            && PLFolderUtilities::createWritableDirectoryAtPathIfRequired(folder, [&folderError](const Error& error) {
                   folderError = error;
               });
        if (ready && ownFolder && !isRealFolder())
            ready = false;
    }
    if (!ready) {
        endWithFolderError(folder, folderError);
        return;
    }

    QString fileName = URLDownload::safeFileName(filename);
    if (!fileName_.isEmpty()) {
        // The maker's own name, in the maker's own folder.
        download->setDestination(folder + QLatin1Char('/') + URLDownload::safeFileName(fileName_), true);
        return;
    }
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
    const QString path = folder + QLatin1Char('/') + fileName;
    if (shouldWriteMetadataToFile() && fileName_.isEmpty()) {
        // The rewritten copy's file is made now, with the reservation: the
        // journal names it from the start.
        removeSibling();
        const QString sibling = hiddenSiblingPathFor(path);
        const int fd = ::open(encoded(sibling).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            siblingPath_ = sibling;
            PLDownloadJournal::sharedJournal().addFile(PLDownloadJournal::Kind::Temporary, siblingPath_);
        }
    }
    // The journal's lines for the reservation go to the disk in the
    // background: a power cut during the download must not leave an empty
    // file under the photo's name that the next start does not know of.
    if (!reservedPath_.isEmpty())
        PLDownloadJournal::sharedJournal().synchronizeSoon();
    if (!reservedPath_.isEmpty() && reservedPath_ == path)
        download->setDestinationReplacingReservation(path);   // never replaces anything else
    else
        download->setDestination(path, true);
}

QString PLDownloadToDiskOperation::fileBaseNameForTitle(const QString& title)
{
    QString base = title;
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    base = URLDownload::visibleFileNameText(base, true);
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
        PLDownloadJournal::sharedJournal().addFile(PLDownloadJournal::Kind::Reservation, path);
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

void PLDownloadToDiskOperation::downloadDidCreateDestination(platform::URLDownload* download, const QString& path)
{
    auto keep = sharedThis();
    temporaryPath_ = download->temporaryPath();
    // A photo cache file needs neither a journal line nor a file reference:
    // the whole cache goes at quit (a killed process's leftovers with it, at
    // the next quit), and the grid follows it by its path, which the record
    // gets once the file is in place.
    const bool cacheFile = !fileName_.isEmpty();
    if (!cacheFile)
        PLDownloadJournal::sharedJournal().addFile(PLDownloadJournal::Kind::Temporary, temporaryPath_);
    if (endIfCancelled())
        return;
    if (!cacheFile)
        downloadRecord()->setDownloadPath(QUrl::fromLocalFile(path));
}

void PLDownloadToDiskOperation::downloadDidFinish(platform::URLDownload* download)
{
    auto self = sharedThis();
    const PLDownloadRecordPtr record = downloadRecord();
    const QString path = download->destination();
    const bool userDownload = fileName_.isEmpty();
    setDownload(nullptr);
    if (!userDownload) {
        // A photo cache file, in place already (and never in the journal).
        temporaryPath_.clear();
        record->setDownloadPathWithoutFileReference(QUrl::fromLocalFile(path));
        endWithSuccess();
        return;
    }
    // The data is complete in the hidden temporary file. The final file is
    // made from it on a worker thread (the rewrite reads and writes whole
    // files, and the journal waits for the disk) while the operation keeps
    // its place in the queue; a cancel now lets it run.
    finishing_ = true;
    const QMPhotoPtr photo = record->photo();
    const QString data = temporaryPath_;
    const QString sibling = siblingPath_;
    (void)QtConcurrent::run([self, photo, data, sibling, path] {
        QString source = data;
        if (!sibling.isEmpty() && writeMetadataForPhotoInto(photo, QUrl::fromLocalFile(data), sibling))
            source = sibling;
        // The journal records the finished file (its size, whether it is a
        // whole JPEG), so that the next start can tell whether a power cut
        // cut it short; what says that the file is the download's own is on
        // the disk before it takes the name.
        PLDownloadJournal& journal = PLDownloadJournal::sharedJournal();
        if (!journal.synchronize(journal.addFinishedFile(path, source)))
            qCWarning(lcDownloads, "the download journal could not be written to the disk");
        platform::MainQueue::async([self, source, path] { self->placeFinishedFile(source, path); });
    });
}

// Back on the main thread: the finished file takes the reserved name,
// replacing nothing but the reservation (when the user has put something
// else under that name, it takes the next free numbered name instead), and
// goes to the synchronizer; the temporary file goes.
void PLDownloadToDiskOperation::placeFinishedFile(const QString& source, const QString& path)
{
    auto self = sharedThis();
    const PLDownloadRecordPtr record = downloadRecord();
    PLDownloadJournal& journal = PLDownloadJournal::sharedJournal();
    QString placed = path;
    bool moved = false;
    if (!reservedPath_.isEmpty() && reservedPath_ == path) {
        // The reservation goes; its journal line stays until the file that
        // takes its name is on the disk (PLDownloadJournal::removeFinishedFile).
        URLDownload::removeReservation(reservedPath_, reservedDevice_, reservedInode_);
        reservedPath_.clear();
        placed = URLDownload::moveToFreeName(source, path);
        moved = !placed.isNull();
    } else {
        moved = std::rename(encoded(source).constData(), encoded(path).constData()) == 0;
    }
    const int moveError = errno;
    removeSibling(moved && source == siblingPath_);
    if (moved && placed != path) {
        // Under another name than the journal expected.
        journal.addFinishedFile(placed, placed);
        journal.removeFinishedFile(path);
    }
    if (!moved) {
        journal.removeFinishedFile(path);
        finishing_ = false;
        QVariantMap info;
        info.insert(platform::ErrorKey::LocalizedDescription,
                    platform::StringWithFormat(platform::LocalizedString(QStringLiteral("The file “%@” couldn’t be saved.")),
                                               QFileInfo(path).fileName()));
        info.insert(platform::ErrorKey::LocalizedFailureReason, QString::fromLocal8Bit(std::strerror(moveError)));
        info.insert(platform::ErrorKey::FilePath, path);
        const Error error(platform::ErrorDomain::URL, platform::URLErrorCode::CannotWriteToFile, info);
        record->setDownloadError(error);
        record->setFailed(true);
        record->setCompleted(true);
        platform::MainQueue::async([self, record, error] { self->failureBlock_(record, error); });
        completeOperation();   // removes the temporary file
        return;
    }
    forgetTemporaryFile(source == temporaryPath_);   // in place now, or left behind by the copy
    PLDownloadSynchronizer::sharedSynchronizer().synchronizeFile(placed);
    // The data took its name only now: renew the file reference for it.
    record->setDownloadPath(QUrl::fromLocalFile(placed));
    finishing_ = false;
    endWithSuccess();
}

// The record is completed only now, when its file is final (the metadata
// step done): whoever sees it completed finds the file as it stays.
void PLDownloadToDiskOperation::endWithSuccess()
{
    auto self = sharedThis();
    const PLDownloadRecordPtr record = downloadRecord();
    record->setCompleted(true);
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
            // A stale bookmark (another folder, or a symbolic link, now at
            // the chosen folder's path) fails like a folder that fails its check.
            bool stale = false;
            const QString folder = platform::Bookmark::resolve(bookmark, &stale);
            if (!folder.isEmpty() && !stale && folderIsReady(folder))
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
