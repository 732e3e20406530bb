#pragma once
// A URL download into a file, over QNetworkAccessManager on the main thread,
// with the classic download delegate's callbacks. The file's own work
// (making, writing, syncing and moving it) runs on threads of its own (see
// URLDownloadFile), so the main thread never waits for the disk.
//
// Life of a download (every callback arrives on the main thread, from the
// event loop, never from inside the constructor):
//   downloadWillSendRequestRedirectResponse  for every redirect (followed
//                                            unless the answer has no URL;
//                                            https never goes down to http)
//   downloadDidReceiveAuthenticationChallenge when the server asks for
//                                            credentials (the delegate may
//                                            answer with a credential; with
//                                            none the download fails)
//   downloadDidReceiveResponse               the final response's headers
//   downloadDecideDestinationWithSuggestedFilename
//                                            the delegate calls setDestination
//                                            (or cancel) from inside it
//   downloadDidCreateDestination             the destination's path, once the
//                                            hidden temporary file exists
//                                            (it is made on the file's own
//                                            thread while data arrives)
//   downloadDidReceiveDataOfLength           for every piece written
//   downloadDidFinish / downloadDidFailWithError, exactly one of them.
//
// The data is streamed to disk as it arrives: into a hidden temporary file
// beside the destination (".pelorin-<GUID>.part"), which takes the
// destination's name only when all data has arrived, after it has been
// synchronized to the disk (the folder is synchronized after the move;
// neither with setSynchronizesFile(false), and with
// setKeepsDataInTemporaryFile the delegate makes the final file itself). A
// failed or cancelled download therefore leaves no partial file behind and
// never truncates a file that stood at the destination. Without overwriting,
// the final move never replaces anything but the download's own empty
// reservation: a file that took the name meanwhile keeps it, and the data
// takes the next free numbered name.
//
// A transfer that receives nothing for the request's transfer timeout
// (DefaultTimeoutInterval when the request sets none) fails with TimedOut,
// whatever the server does: silent after accepting, headers only, stopped
// mid-body. The time the delegate takes to decide the destination (an
// alert, say) does not count.
//
// A final response with an HTTP status of 300 or more (an error, or a
// redirect that was not followed) is a failure (error code
// BadServerResponse), not a file; so is, with setContentCheck, a body whose
// first bytes the check refuses (CannotDecodeContentData, ZeroByteResource
// for an empty body). Errors are
// in ErrorDomain::URL and carry the failing URL.
//
// After cancel() (also from inside a callback) no further callback arrives.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "foundation/Error.h"
#include "foundation/URLDownloadFile.h"

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

namespace platform {

namespace URLErrorCode {
constexpr qint64 ZeroByteResource = -1014;
constexpr qint64 CannotDecodeContentData = -1016;
} // namespace URLErrorCode

// The server's answer (NSURLResponse / NSHTTPURLResponse).
class URLResponse {
public:
    bool isNull() const { return url_.isEmpty() && statusCode_ == 0; }
    QUrl URL() const { return url_; }
    // Announced length in bytes, -1 when the server gave none.
    qint64 expectedContentLength() const { return expectedContentLength_; }
    QString MIMEType() const { return mimeType_; }
    // A safe file name for the content: the Content-Disposition name, else
    // the URL's last path component, else "Unknown" (see safeFileName).
    QString suggestedFilename() const { return suggestedFilename_; }
    int statusCode() const { return statusCode_; }   // 0 for non-HTTP
    QList<QPair<QByteArray, QByteArray>> allHeaderFields() const { return headers_; }

private:
    friend class URLDownload;
    QUrl url_;
    qint64 expectedContentLength_ = -1;
    QString mimeType_;
    QString suggestedFilename_;
    int statusCode_ = 0;
    QList<QPair<QByteArray, QByteArray>> headers_;
};

// A server's request for credentials.
class URLAuthenticationChallenge {
public:
    QString realm() const { return realm_; }
    QUrl URL() const { return url_; }
    // How many credentials were already refused for this download.
    int previousFailureCount() const { return previousFailureCount_; }

private:
    friend class URLDownload;
    QString realm_;
    QUrl url_;
    int previousFailureCount_ = 0;
};

class URLDownload;

class URLDownloadDelegate {
public:
    virtual ~URLDownloadDelegate() = default;
    // Answers the request to send (the one given, to follow the redirect).
    virtual QNetworkRequest downloadWillSendRequestRedirectResponse(URLDownload* download, const QNetworkRequest& request,
                                                                    const URLResponse& redirectResponse)
    {
        return request;
    }
    virtual void downloadDidReceiveAuthenticationChallenge(URLDownload* download,
                                                           const URLAuthenticationChallenge& challenge) {}
    virtual void downloadDidReceiveResponse(URLDownload* download, const URLResponse& response) {}
    virtual void downloadDecideDestinationWithSuggestedFilename(URLDownload* download, const QString& filename) = 0;
    virtual void downloadDidCreateDestination(URLDownload* download, const QString& path) {}
    virtual void downloadDidReceiveDataOfLength(URLDownload* download, quint64 length) {}
    virtual void downloadDidFinish(URLDownload* download) = 0;
    virtual void downloadDidFailWithError(URLDownload* download, const Error& error) = 0;
};

class URLDownload : public QObject {
    Q_OBJECT
public:
    // Seconds without a byte after which a transfer fails, when the request
    // sets no transfer timeout of its own.
    static constexpr int DefaultTimeoutInterval = 60;

    // Starts at once. Call on the main thread. The delegate is not owned and
    // must outlive the download or cancel it first.
    URLDownload(const QNetworkRequest& request, URLDownloadDelegate* delegate, QObject* parent = nullptr);
    ~URLDownload() override;   // cancels a running download

    QNetworkRequest request() const { return request_; }

    // From inside downloadDecideDestinationWithSuggestedFilename: the file
    // to write. With allowOverwrite false and a file already there, the name
    // gets a "-1", "-2", ... suffix before its extension.
    void setDestination(const QString& path, bool allowOverwrite);
    // From inside downloadDecideDestinationWithSuggestedFilename: the file to
    // write is path, whose name the delegate has reserved with an empty file
    // of its own, made just before. The finished data replaces that empty
    // file and nothing else: when anything else stands there by then (the
    // user saved a file under that name), the data takes the next free
    // numbered name instead. The reservation stays the delegate's to remove
    // when the download does not finish.
    void setDestinationReplacingReservation(const QString& path);
    // The destination; after downloadDidFinish, where the file really lies.
    QString destination() const { return destination_; }
    // The hidden file that receives the data; set when
    // downloadDidCreateDestination is called, empty once it has been moved
    // into place or removed (with setKeepsDataInTemporaryFile, still set
    // after downloadDidFinish).
    QString temporaryPath() const { return temporaryPath_; }

    // Tells from the body's first bytes (up to ContentCheckLength; the whole
    // body when it is shorter) whether it is what was asked for; the
    // download fails, keeping nothing, when the check answers false. Asked
    // once. Set right after construction.
    static constexpr qsizetype ContentCheckLength = 256;
    using ContentCheck = std::function<bool(const QByteArray& firstBytes)>;
    void setContentCheck(ContentCheck check) { contentCheck_ = std::move(check); }
    // Whether this download's file is synced to the disk before it takes its
    // name (on by default; a cache that is emptied at every start does not
    // need it). The sync runs on a worker thread. Set right after
    // construction.
    void setSynchronizesFile(bool synchronizes) { synchronizesFile_ = synchronizes; }
    // Whether the finished data stays in the temporary file (off by
    // default): the download then moves nothing into place, and from
    // downloadDidFinish on temporaryPath() names a complete, closed file that
    // is the delegate's to move or remove, as is any reservation at the
    // destination. For a delegate that makes the final file from the data
    // (a rewritten copy), so that only that file ever takes the user's name.
    // Set right after construction.
    void setKeepsDataInTemporaryFile(bool keeps) { keepsDataInTemporaryFile_ = keeps; }
    // The transfer timeout in use, in milliseconds.
    int timeoutInterval() const { return timeoutMilliseconds_; }

    // Stops the download; no callback follows; nothing is left on disk.
    void cancel();

    // The name reduced to one safe file name: the last path component only
    // (after "/" or "\\"), control characters and NUL dropped, leading dots
    // and surrounding blanks removed, at most 255 bytes (shortened at a
    // character boundary, keeping the extension). "Unknown" when nothing
    // usable remains.
    static QString safeFileName(const QString& name);
    // As above, with maxBytes instead of the file system's 255.
    static QString shortenedFileName(const QString& name, int maxBytes);

    // The same cleaning for any text that becomes a file name: control
    // characters dropped (or, with spacesForControls, turned into spaces), invisible
    // format characters that can reorder or hide text (bidirectional
    // overrides and isolates, zero-width spaces, byte-order marks...)
    // dropped, line and paragraph separators made spaces, leading dots and
    // surrounding blanks removed. Empty when nothing visible remains.
    static QString visibleFileNameText(const QString& text, bool spacesForControls = false);

    // The manager used for downloads (main thread).
    static QNetworkAccessManager* networkAccessManager();
    // Main thread. Waits until the files' threads have done every step
    // given so far; as only this thread gives them steps, none runs until it
    // turns its event loop again (before removing a folder that downloads
    // write into, say).
    static void waitForFileWork();

    // Files on disk, for the download and its delegate.
    // Synchronizing a finished file (fdatasync) and its folder before and
    // after it takes its name: on by default; a benchmark turns it off to
    // measure what it costs.
    static void setSynchronizesFiles(bool synchronizes);
    static bool synchronizesFiles();
    // Writes a file's data to the disk; true when done (or turned off).
    static bool synchronizeFile(int fd);
    // Starts writing the file's bytes [offset, offset + length) to the disk
    // without waiting for them (or nothing, when turned off), so that the
    // final synchronizeFile has little left to do. It can wait for the
    // disk's queue: on a worker thread only (the download sends its own to
    // one).
    static void startWriteback(int fd, qint64 offset, qint64 length);
    // Writes a folder's entries (a rename into it) to the disk, on a worker
    // thread; returns at once.
    static void synchronizeFolder(const QString& folder);
    // Moves from onto to, never replacing anything at to: false with errno
    // EEXIST when to is taken, or another errno when the move failed.
    static bool moveWithoutReplacing(const QString& from, const QString& to);
    // Moves from onto the first free name of "<to's base>-N.<extension>"
    // (N = 1 ... 9999, else a globally unique base); the path taken, or a
    // null QString (errno set) when it could not be moved.
    static QString moveToFreeNumberedName(const QString& from, const QString& to);
    // Moves from onto to, or when to is taken onto its first free numbered
    // name; never replaces anything. The path taken, or a null QString
    // (errno set) when it could not be moved.
    static QString moveToFreeName(const QString& from, const QString& to);
    // Removes the empty file at path made as a reservation (the device and
    // inode it had then), if it is still that very empty file: nothing that
    // anybody put under the name since.
    static void removeReservation(const QString& path, quint64 device, quint64 inode);

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onRedirected(const QUrl& url);
    void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void onStalled();
    void noteActivity();
    bool checkContent(bool atEnd);
    void didFinishFile(const QString& placedAt);
    void fileDidFail(URLDownloadFile::Step step, int error);
    void fileWasMade();
    bool handleResponse();
    void makeTemporaryFile();
    void fail(const Error& error);
    void cleanUp();
    void stop();
    Error errorWithCode(qint64 code, const QString& description, const QString& reason = {}) const;

    QNetworkRequest request_;
    URLDownloadDelegate* delegate_;
    QPointer<QNetworkReply> reply_;
    QUrl currentURL_;
    bool stopped_ = false;
    bool responseHandled_ = false;
    bool decidingDestination_ = false;
    bool deferred_ = false;   // data or the end arrived during the decision
    bool replyEventCanBeHandled();
    int authenticationFailures_ = 0;
    QString destination_;
    bool allowOverwrite_ = false;
    bool reservedDestination_ = false;   // we made an empty file at destination_
    bool replacesReservation_ = false;   // destination_ holds an empty file of ours or the delegate's
    quint64 reservationDevice_ = 0;
    quint64 reservationInode_ = 0;
    QString temporaryPath_;
    std::shared_ptr<URLDownloadFile> file_;
    bool finishingFile_ = false;   // the file is being closed and placed
    bool fileMade_ = false;        // the delegate has heard of the destination
    quint64 unreportedBytes_ = 0;  // data that arrived before the file existed
    QTimer* stallTimer_ = nullptr;
    int timeoutMilliseconds_ = DefaultTimeoutInterval * 1000;
    ContentCheck contentCheck_;
    bool synchronizesFile_ = true;
    bool keepsDataInTemporaryFile_ = false;
    bool contentChecked_ = false;
    QByteArray firstBytes_;
};

} // namespace platform
