#pragma once
// The download engine: one conceptual size of one photo (or its largest
// available size when it has no link of that size) into a folder, over a
// URLDownload on the main thread, filling in a PLDownloadRecord.
//
// User downloads name the file after the photo's title, test the owner's
// permission first and rewrite the finished file with IPTC metadata; grid
// images keep the server's file name in the photo cache.
//
// The queue calls start() on a worker thread; the operation moves itself to
// the main thread, where everything else runs. After a success the
// completion handler, after a network failure the failure handler, is
// queued on the main queue; an authentication request calls the failure
// handler at once. Neither runs when the operation is cancelled, when the
// owner forbids the download or when the folder cannot be made ready.
//
// Files: a name chosen from the title is reserved (made exclusively) when it
// is chosen, so two downloads never take the same file; the data goes to a
// hidden temporary sibling, the rewritten copy is made from it, and only that
// final file takes the name, complete, replacing nothing but the reservation
// (a file that the user saved under that name meanwhile keeps it, and the
// download takes the next number). A failed or cancelled download leaves
// nothing behind and never truncates a file that stood there; the files in
// flight are kept in the download journal, so that even a killed process
// leaves nothing for good. Photo cache files (a maker's own file name) keep
// out of the journal and get no file reference: the cache goes as a whole at
// quit.
//
// Nothing waits for the disk: a download completes when its file has its
// name, and PLDownloadSynchronizer makes it durable in the background. The
// journal keeps the file until then, so that after a power cut the next
// start removes a file that did not reach the disk whole instead of leaving
// an empty or truncated photo that looks complete.
//
// Every transfer that receives nothing for the stall timeout (the setting
// "PLDownloadStallTimeoutPreferenceKey" in seconds, 60 when unset) fails;
// a cancel ends the operation at once, whatever the network does. A body
// that is no image (a captive portal's page, an empty answer) fails and
// leaves nothing. The metadata rewrite runs on a worker thread; the
// operation holds its place in the queue until it is done.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "downloads/PLDownloadRecord.h"
#include "foundation/Operation.h"
#include "foundation/URLDownload.h"

using PLDownloadCompletionHandler = std::function<void(const PLDownloadRecordPtr& record)>;
using PLDownloadFailureHandler = std::function<void(const PLDownloadRecordPtr& record, const platform::Error& error)>;

inline const QString PLDownloadToDiskErrorDomain = QStringLiteral("PLDownloadToDiskErrorDomain");

// The destination setting of user downloads (written by the preferences
// window) and its values, and the bookmark of the folder the user picked.
inline const QString PLRDownloadToDiskDestinationPreferenceKey = QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey");
inline const QString PLDownloadToDiskDestinationDownloadsFolder = QStringLiteral("PLDownloadToDiskDestinationDownloadsFolder");
inline const QString PLDownloadToDiskDestinationOtherFolder = QStringLiteral("PLDownloadToDiskDestinationOtherFolder");
inline const QString PLDownloadToDiskDestinationCachesFolder = QStringLiteral("PLDownloadToDiskDestinationCachesFolder");
inline const QString PLDownloadToDiskDestinationOtherURLKey = QStringLiteral("PLDownloadToDiskDestinationOtherURLKey");
// Seconds without a byte after which a download fails (a real number; unset
// or not above zero: 60).
inline const QString PLDownloadStallTimeoutPreferenceKey = QStringLiteral("PLDownloadStallTimeoutPreferenceKey");

class PLDownloadToDiskOperation : public QObject, public platform::Operation, public platform::URLDownloadDelegate {
    Q_OBJECT
public:
    // Codes of PLDownloadToDiskErrorDomain (their errors carry no user info).
    static constexpr qint64 ErrorCodeAuthenticationRequested = 0;
    static constexpr qint64 ErrorCodeDownloadDenied = 1;

    PLDownloadToDiskOperation(const PLDownloadRecordPtr& downloadRecord, const QString& destinationFolder,
                              PLDownloadCompletionHandler completionBlock, PLDownloadFailureHandler failureBlock);
    static std::shared_ptr<PLDownloadToDiskOperation> create(const PLDownloadRecordPtr& downloadRecord,
                                                             const QString& destinationFolder,
                                                             PLDownloadCompletionHandler completionBlock,
                                                             PLDownloadFailureHandler failureBlock);
    ~PLDownloadToDiskOperation() override;

    bool isReady() const { return true; }
    bool isConcurrent() const override { return true; }
    void start() override;
    void beginDownloadOperation();
    void completeOperationWithDownloadDeniedError();
    void downloadPhoto();
    // The user's cancel (from the record, on the main thread).
    void cancelDownload();
    void completeOperation();

    // URL download callbacks.
    QNetworkRequest downloadWillSendRequestRedirectResponse(platform::URLDownload* download, const QNetworkRequest& request,
                                                            const platform::URLResponse& redirectResponse) override;
    void downloadDecideDestinationWithSuggestedFilename(platform::URLDownload* download, const QString& filename) override;
    // A free name in directory for the base name: "<base>.jpg", else
    // "<base>-1.jpg" ... "<base>-9999.jpg", else "<GUID>.jpg". The name is
    // reserved by creating an empty file of that name exclusively; the
    // download later fills it, and a download that does not end well
    // removes it again.
    QString uniqueFileNameInDirectory(const QString& directory, const QString& baseName);
    void downloadDidReceiveResponse(platform::URLDownload* download, const platform::URLResponse& response) override;
    void downloadDidReceiveAuthenticationChallenge(platform::URLDownload* download,
                                                   const platform::URLAuthenticationChallenge& challenge) override;
    void downloadDidReceiveDataOfLength(platform::URLDownload* download, quint64 length) override;
    void downloadDidCreateDestination(platform::URLDownload* download, const QString& path) override;
    void downloadDidFinish(platform::URLDownload* download) override;
    void downloadDidFailWithError(platform::URLDownload* download, const platform::Error& error) override;

    // The folder to download into: the operation's own, else the one the
    // destination setting names (checked and made ready at each call, each
    // failure shown to the user), else the Downloads folder; null when none
    // can be made ready.
    QString destinationFolder();
    void setDestinationFolder(const QString& folder) { destinationFolder_ = folder; }
    // A file name the maker chose (the photo cache's own names): the file
    // takes exactly this name in the folder, replacing what stands there.
    // Empty (at creation): the title or the server's name, as above.
    QString fileName() const { return fileName_; }
    void setFileName(const QString& fileName) { fileName_ = fileName; }
    // The stall timeout in milliseconds, from the setting.
    static int stallTimeoutMilliseconds();

    // Metadata (PLDownloadToDiskOperation+Metadata.cpp). Copies a JPEG file
    // into a sibling named by stringByAddingGUIDToFileBaseName with the IPTC
    // fields it lacks added (PLIPTCRewrite); true and the sibling's URL when
    // it was written completely (not synced: whoever keeps it makes it
    // durable); false, and no sibling left, otherwise (any file that is not
    // a JPEG among them). The sibling is in the download journal while it
    // exists. Safe on any thread; the engine calls it on a worker thread.
    static bool writeMetadataForPhoto(const QMPhotoPtr& photo, const QUrl& inFile, QUrl* destinationFile);
    // The same copy, written into emptyFile: an empty file the caller made
    // (and keeps in the journal). False when it was not written whole; the
    // file is the caller's to remove then.
    static bool writeMetadataForPhotoInto(const QMPhotoPtr& photo, const QUrl& inFile, const QString& emptyFile);
    // The name of the engine's own rewritten copy of a download that is to
    // take the name path: ".<base>-<GUID>.jpg" beside it (hidden).
    static QString hiddenSiblingPathFor(const QString& path);
    // The rights-usage text of the photo's licence.
    static QString copyrightNoticeForPhoto(const QMPhotoPtr& photo);
    // The originating-program text: "Pelorin - " and the product's address.
    static QString originatingProgram();

    // The file name a title gives: "/" becomes "-", control characters
    // become spaces, invisible format characters (bidirectional overrides,
    // zero-width spaces...) go, leading dots and surrounding blanks go, and the result
    // is shortened (at a character boundary) so that "-9999.jpg" still fits
    // the file system's 255 bytes. Empty when nothing usable remains.
    static QString fileBaseNameForTitle(const QString& title);

    PLDownloadRecordPtr downloadRecord() const;
    void setDownloadRecord(const PLDownloadRecordPtr& record);
    void setFinished(bool finished);
    void setExecuting(bool executing);
    bool shouldUsePhotoTitleAsFileName() const { return shouldUsePhotoTitleAsFileName_.load(); }
    void setShouldUsePhotoTitleAsFileName(bool value) { shouldUsePhotoTitleAsFileName_.store(value); }
    bool shouldWriteMetadataToFile() const { return shouldWriteMetadataToFile_.load(); }
    void setShouldWriteMetadataToFile(bool value) { shouldWriteMetadataToFile_.store(value); }
    bool shouldRespectCanDownloadFlag() const { return shouldRespectCanDownloadFlag_.load(); }
    void setShouldRespectCanDownloadFlag(bool value) { shouldRespectCanDownloadFlag_.store(value); }
    platform::URLDownload* download() const;
    void setDownload(platform::URLDownload* download);

    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);

Q_SIGNALS:
    // Announcements of "isExecuting" (also on every change of "download")
    // and "isFinished", on the thread that made the change.
    void isExecutingChanged();
    void isFinishedChanged();
    void downloadChanged();

private:
    std::shared_ptr<PLDownloadToDiskOperation> sharedThis();
    void stopDownload();
    bool endIfCancelled();
    void removeReservation();
    void forgetTemporaryFile(bool movedIntoPlace = false);
    void placeFinishedFile(const QString& source, const QString& path);
    void removeSibling(bool movedIntoPlace = false);
    static bool rewriteInto(const QMPhotoPtr& photo, const QUrl& inFile, const QString& target, bool existing);
    void endWithFolderError(const QString& folder, const platform::Error& folderError);
    void endWithSuccess();
    // uniqueFileNameInDirectory with another extension (no dot).
    QString uniqueFileNameWithExtension(const QString& directory, const QString& baseName, const QString& extension);

    PLDownloadCompletionHandler completionBlock_;
    PLDownloadFailureHandler failureBlock_;
    std::atomic<bool> shouldUsePhotoTitleAsFileName_{false};
    std::atomic<bool> shouldWriteMetadataToFile_{false};
    std::atomic<bool> shouldRespectCanDownloadFlag_{false};
    mutable std::mutex mutex_;
    PLDownloadRecordPtr downloadRecord_;
    QString destinationFolder_;
    QString fileName_;
    QString temporaryPath_;                       // the download's ".part", in the journal (user downloads)
    QString siblingPath_;                         // the empty file the rewritten copy goes into, in the journal
    bool finishing_ = false;                      // main thread only: the final file is being made
    platform::URLDownload* download_ = nullptr;   // main thread only; deleted later
    bool pendingDownloadPhoto_ = false;           // main thread only
    quint64 pendingGeneration_ = 0;
    // The empty file made to reserve a chosen name (device and inode tell it
    // from anything that took its place).
    QString reservedPath_;
    quint64 reservedDevice_ = 0;
    quint64 reservedInode_ = 0;
};
