#include "foundation/URLDownload.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextBoundaryFinder>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Bundle.h"
#include "foundation/MainQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"

namespace platform {

namespace {

constexpr int MaximumFileNameBytes = 255;   // NAME_MAX of the usual Linux file systems

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

QString posixReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The filename parameter of a Content-Disposition header (RFC 6266), with
// the extended form filename* (UTF-8 only) preferred.
QString contentDispositionFileName(const QByteArray& header)
{
    QString plain;
    QString extended;
    const QList<QByteArray> parts = header.split(';');
    for (QByteArray part : parts) {
        part = part.trimmed();
        const int eq = part.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = part.left(eq).trimmed().toLower();
        QByteArray value = part.mid(eq + 1).trimmed();
        if (key == "filename*") {
            const int quote = value.indexOf("''");
            if (quote >= 0 && value.left(quote).toLower().startsWith("utf-8"))
                extended = QString::fromUtf8(QByteArray::fromPercentEncoding(value.mid(quote + 2)));
        } else if (key == "filename") {
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
            plain = QString::fromUtf8(value);
        }
    }
    return extended.isEmpty() ? plain : extended;
}

} // namespace

QNetworkAccessManager* URLDownload::networkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return manager;
}

QString URLDownload::shortenedFileName(const QString& name, int maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // An extension is kept when it is short and not the whole name.
    QString extension = (dot > 0 && name.size() - dot <= 16) ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - extension.size());
    const int budget = maxBytes - int(extension.toUtf8().size());
    if (budget <= 0)
        return name.left(1);
    // Cut at the last grapheme boundary that fits, so that no character (nor
    // a combining sequence) is split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stem);
    int cut = 0;
    int bytes = 0;
    int previous = 0;
    finder.toStart();
    for (int next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += int(QStringView(stem).mid(previous, next - previous).toUtf8().size());
        if (bytes > budget)
            break;
        cut = next;
        previous = next;
    }
    return stem.left(cut) + extension;
}

QString URLDownload::safeFileName(const QString& name)
{
    QString result = name;
    const int slash = std::max(result.lastIndexOf(QLatin1Char('/')), result.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        result = result.mid(slash + 1);
    QString cleaned;
    cleaned.reserve(result.size());
    for (const QChar c : std::as_const(result)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            continue;
        cleaned.append(c);
    }
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return QStringLiteral("Unknown");
    return shortenedFileName(cleaned, MaximumFileNameBytes);
}

URLDownload::URLDownload(const QNetworkRequest& request, URLDownloadDelegate* delegate, QObject* parent)
    : QObject(parent), request_(request), delegate_(delegate), currentURL_(request.url())
{
    Q_ASSERT(MainQueue::isMainThread());
    QNetworkRequest req = request;
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkAccessManager* manager = networkAccessManager();
    reply_ = manager->get(req);
    // Data is taken from the reply as it arrives; a bounded buffer holds the
    // connection back when the disk is slower than the network.
    reply_->setReadBufferSize(4 * 1024 * 1024);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &URLDownload::onMetaDataChanged);
    connect(reply_, &QNetworkReply::readyRead, this, &URLDownload::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &URLDownload::onFinished);
    connect(reply_, &QNetworkReply::redirected, this, &URLDownload::onRedirected);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &URLDownload::onAuthenticationRequired);
}

URLDownload::~URLDownload()
{
    stop();
}

Error URLDownload::errorWithCode(qint64 code, const QString& description, const QString& reason) const
{
    QVariantMap info;
    info.insert(ErrorKey::LocalizedDescription, description);
    if (!reason.isEmpty())
        info.insert(ErrorKey::LocalizedFailureReason, reason);
    info.insert(ErrorKey::FailingURLString, currentURL_.toString());
    return Error(ErrorDomain::URL, code, info);
}

void URLDownload::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isFinished() || reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
            // An error answer ends by itself (aborting it twice confuses Qt).
            if (reply->isFinished())
                reply->deleteLater();
            else
                connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        } else {
            reply->abort();
            reply->deleteLater();
        }
    }
    disconnect(networkAccessManager(), nullptr, this, nullptr);
    cleanUp();
}

void URLDownload::cleanUp()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporaryPath_.isEmpty()) {
        ::unlink(encodedPath(temporaryPath_).constData());
        temporaryPath_.clear();
    }
    if (reservedDestination_) {
        // Our own empty reservation only: nothing of anybody else's.
        struct stat st {};
        if (::lstat(encodedPath(destination_).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlink(encodedPath(destination_).constData());
        reservedDestination_ = false;
    }
}

void URLDownload::cancel()
{
    stop();
}

void URLDownload::fail(const Error& error)
{
    if (stopped_)
        return;
    stop();
    if (delegate_)
        delegate_->downloadDidFailWithError(this, error);
}

void URLDownload::setDestination(const QString& path, bool allowOverwrite)
{
    if (stopped_ || !decidingDestination_ || !destination_.isEmpty())
        return;
    allowOverwrite_ = allowOverwrite;
    destination_ = path;
    if (allowOverwrite)
        return;
    // Reserve a free name now, so that the final move cannot replace anything.
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = n == 0 ? path
            : folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) + suffix;
        const int fd = ::open(encodedPath(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            destination_ = candidate;
            reservedDestination_ = true;
            return;
        }
        if (errno != EEXIST)
            return;   // the temporary file's creation reports the folder's trouble
    }
}

void URLDownload::onRedirected(const QUrl& url)
{
    if (stopped_ || !reply_)
        return;
    URLResponse redirect;
    redirect.url_ = currentURL_;
    redirect.statusCode_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QNetworkRequest next = request_;
    next.setUrl(url);
    QPointer<URLDownload> self(this);
    QNetworkRequest answer = delegate_ ? delegate_->downloadWillSendRequestRedirectResponse(this, next, redirect) : next;
    if (!self || stopped_)
        return;
    const QUrl target = answer.url();
    if (target.isEmpty() || target != url) {
        fail(errorWithCode(URLErrorCode::Cancelled, LocalizedString(QStringLiteral("The redirect was not followed."))));
        return;
    }
    if (currentURL_.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
        fail(errorWithCode(URLErrorCode::SecureConnectionFailed,
                           LocalizedString(QStringLiteral("The server redirected a secure download to an insecure address."))));
        return;
    }
    currentURL_ = target;
    Q_EMIT reply_->redirectAllowed();
}

void URLDownload::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (reply != reply_ || stopped_)
        return;
    URLAuthenticationChallenge challenge;
    challenge.realm_ = authenticator->realm();
    challenge.url_ = currentURL_;
    challenge.previousFailureCount_ = authenticationFailures_++;
    QPointer<URLDownload> self(this);
    if (delegate_)
        delegate_->downloadDidReceiveAuthenticationChallenge(this, challenge);
    // No credential is given here: the server's refusal then ends the
    // download as a failure (unless the delegate cancelled it already).
    Q_UNUSED(self);
}

bool URLDownload::handleResponse()
{
    if (responseHandled_)
        return true;
    if (!reply_)
        return false;
    const QVariant statusAttribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    if (status >= 300 && status < 400 && reply_->hasRawHeader("Location") && !reply_->isFinished())
        return false;   // a redirect on its way
    responseHandled_ = true;
    // A redirect status that was not followed (300, 304, ...) is no more the
    // file than an error status is.
    if (status >= 300) {
        const QString phrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QString description = status == 401 || status == 407
            ? LocalizedString(QStringLiteral("The server requires a user name and password."))
            : StringWithFormat(LocalizedString(QStringLiteral("The server answered “%ld %@” instead of the file.")),
                               status, phrase);
        fail(errorWithCode(status == 401 || status == 407 ? URLErrorCode::UserAuthenticationRequired
                                                          : URLErrorCode::BadServerResponse,
                           description));
        return false;
    }

    URLResponse response;
    response.url_ = currentURL_;
    response.statusCode_ = status;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength_ = length.isValid() ? length.toLongLong() : -1;
    response.mimeType_ = reply_->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed();
    response.headers_ = reply_->rawHeaderPairs();
    QString name;
    if (reply_->hasRawHeader("Content-Disposition"))
        name = contentDispositionFileName(reply_->rawHeader("Content-Disposition"));
    if (name.isEmpty())
        name = QFileInfo(currentURL_.path()).fileName();
    response.suggestedFilename_ = safeFileName(name);

    QPointer<URLDownload> self(this);
    if (delegate_)
        delegate_->downloadDidReceiveResponse(this, response);
    if (!self || stopped_)
        return false;

    decidingDestination_ = true;
    if (delegate_)
        delegate_->downloadDecideDestinationWithSuggestedFilename(this, response.suggestedFilename_);
    if (!self || stopped_)
        return false;
    decidingDestination_ = false;
    if (deferred_) {
        // Data or the end arrived while the delegate decided (an alert's
        // event loop, say): take it up on the next turn.
        deferred_ = false;
        QMetaObject::invokeMethod(this, [this] {
            if (reply_ && reply_->isFinished())
                onFinished();
            else
                onReadyRead();
        }, Qt::QueuedConnection);
    }
    if (destination_.isEmpty()) {
        fail(errorWithCode(URLErrorCode::CannotCreateFile, LocalizedString(QStringLiteral("No place to save the download was given."))));
        return false;
    }
    if (!openTemporaryFile())
        return false;
    if (delegate_)
        delegate_->downloadDidCreateDestination(this, destination_);
    return self && !stopped_;
}

bool URLDownload::openTemporaryFile()
{
    const QString folder = QFileInfo(destination_).path();
    temporaryPath_ = folder + QStringLiteral("/.pelorin-") + ProcessInfo::globallyUniqueString() + QStringLiteral(".part");
    fd_ = ::open(encodedPath(temporaryPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int code = errno;
        temporaryPath_.clear();
        fail(errorWithCode(URLErrorCode::CannotCreateFile,
                           StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be created.")),
                                            QFileInfo(destination_).fileName()),
                           posixReason(code)));
        return false;
    }
    return true;
}

void URLDownload::onMetaDataChanged()
{
    if (stopped_)
        return;
    handleResponse();
}

// Data and the end of the reply are handled only once the destination is
// decided; arriving while it is being decided, they wait for the decision.
bool URLDownload::replyEventCanBeHandled()
{
    if (stopped_ || !reply_)
        return false;
    if (decidingDestination_) {
        deferred_ = true;
        return false;
    }
    return true;
}

void URLDownload::onReadyRead()
{
    if (!replyEventCanBeHandled())
        return;
    if (!handleResponse())
        return;
    QPointer<URLDownload> self(this);
    char buffer[256 * 1024];
    while (self && !stopped_ && reply_ && reply_->bytesAvailable() > 0) {
        const qint64 n = reply_->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        qint64 written = 0;
        while (written < n) {
            const ssize_t w = ::write(fd_, buffer + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                const int code = errno;
                fail(errorWithCode(URLErrorCode::CannotWriteToFile,
                                   StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be saved.")),
                                                    QFileInfo(destination_).fileName()),
                                   posixReason(code)));
                return;
            }
            written += w;
        }
        if (delegate_)
            delegate_->downloadDidReceiveDataOfLength(this, quint64(n));
    }
}

void URLDownload::onFinished()
{
    if (!replyEventCanBeHandled())
        return;
    QPointer<URLDownload> self(this);
    const QNetworkReply::NetworkError networkError = reply_->error();
    if (networkError == QNetworkReply::NoError || reply_->bytesAvailable() > 0) {
        onReadyRead();
        if (!self || stopped_)
            return;
    }
    if (networkError != QNetworkReply::NoError) {
        qint64 code = URLErrorCode::Unknown;
        switch (networkError) {
        case QNetworkReply::ConnectionRefusedError: code = URLErrorCode::CannotConnectToHost; break;
        case QNetworkReply::HostNotFoundError: code = URLErrorCode::CannotFindHost; break;
        case QNetworkReply::TimeoutError: code = URLErrorCode::TimedOut; break;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError: code = URLErrorCode::NetworkConnectionLost; break;
        case QNetworkReply::OperationCanceledError: code = URLErrorCode::Cancelled; break;
        case QNetworkReply::SslHandshakeFailedError: code = URLErrorCode::SecureConnectionFailed; break;
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolInvalidOperationError: code = URLErrorCode::UnsupportedURL; break;
        case QNetworkReply::AuthenticationRequiredError: code = URLErrorCode::UserAuthenticationRequired; break;
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError: code = URLErrorCode::BadServerResponse; break;
        default:
            if (networkError >= QNetworkReply::ContentAccessDenied && networkError <= QNetworkReply::UnknownServerError)
                code = URLErrorCode::BadServerResponse;
            break;
        }
        if (currentURL_.isEmpty() || !currentURL_.isValid())
            code = URLErrorCode::BadURL;
        fail(errorWithCode(code, reply_ ? reply_->errorString() : QString()));
        return;
    }
    if (!handleResponse())
        return;   // failed or stopped inside
    // All data is in: the file takes its place.
    const int closeResult = ::close(fd_);
    fd_ = -1;
    if (closeResult != 0) {
        const int code = errno;
        fail(errorWithCode(URLErrorCode::CannotWriteToFile,
                           StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be saved.")),
                                            QFileInfo(destination_).fileName()),
                           posixReason(code)));
        return;
    }
    if (::rename(encodedPath(temporaryPath_).constData(), encodedPath(destination_).constData()) != 0) {
        const int code = errno;
        fail(errorWithCode(URLErrorCode::CannotWriteToFile,
                           StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be saved.")),
                                            QFileInfo(destination_).fileName()),
                           posixReason(code)));
        return;
    }
    temporaryPath_.clear();
    reservedDestination_ = false;
    stopped_ = true;
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    disconnect(networkAccessManager(), nullptr, this, nullptr);
    if (delegate_)
        delegate_->downloadDidFinish(this);
}

} // namespace platform
