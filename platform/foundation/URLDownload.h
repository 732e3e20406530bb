#pragma once
// A URL download into a file, over QNetworkAccessManager on the main thread,
// with the classic download delegate's callbacks.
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
//   downloadDidCreateDestination             the destination's path
//   downloadDidReceiveDataOfLength           for every piece written
//   downloadDidFinish / downloadDidFailWithError, exactly one of them.
//
// The data is streamed to disk as it arrives: into a hidden temporary file
// beside the destination, which replaces the destination only when all data
// has arrived. A failed or cancelled download therefore leaves no partial
// file behind and never truncates a file that stood at the destination.
// A final response with an HTTP status of 300 or more (an error, or a
// redirect that was not followed) is a failure (error code
// BadServerResponse), not a file. Errors are in ErrorDomain::URL and
// carry the failing URL.
//
// After cancel() (also from inside a callback) no further callback arrives.
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "foundation/Error.h"

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

namespace platform {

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
    // Starts at once. Call on the main thread. The delegate is not owned and
    // must outlive the download or cancel it first.
    URLDownload(const QNetworkRequest& request, URLDownloadDelegate* delegate, QObject* parent = nullptr);
    ~URLDownload() override;   // cancels a running download

    QNetworkRequest request() const { return request_; }

    // From inside downloadDecideDestinationWithSuggestedFilename: the file
    // to write. With allowOverwrite false and a file already there, the name
    // gets a "-1", "-2", ... suffix before its extension.
    void setDestination(const QString& path, bool allowOverwrite);
    QString destination() const { return destination_; }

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

    // The manager used for downloads (main thread).
    static QNetworkAccessManager* networkAccessManager();

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onRedirected(const QUrl& url);
    void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    bool handleResponse();
    bool openTemporaryFile();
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
    QString temporaryPath_;
    int fd_ = -1;
};

} // namespace platform
