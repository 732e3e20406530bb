#include "foundation/URLDownload.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

std::atomic<bool> synchronizes{true};
// Data waiting for the disk beyond this much is left in the reply, whose
// bounded buffer then holds the connection back.
constexpr qint64 MaximumPendingBytes = 8 * 1024 * 1024;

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

void URLDownload::waitForFileWork()
{
    URLDownloadFile::waitForAll();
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

// Characters that draw nothing and can hide or reorder what a name seems to
// say ("photo\u202Egpj.exe" shows as "photoexe.jpg"): the format characters
// except the joiners that some scripts and emoji sequences need, and the
// fillers that render blank.
static bool isInvisible(char32_t c)
{
    if (c == 0x200C || c == 0x200D)   // zero-width non-joiner and joiner
        return false;
    if (QChar::category(c) == QChar::Other_Format)
        return true;
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 || c == 0x034F;
}

QString URLDownload::visibleFileNameText(const QString& text, bool spacesForControls)
{
    QString cleaned;
    cleaned.reserve(text.size());
    bool visible = false;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || c == 0x7f || QChar::category(c) == QChar::Other_Control) {
            if (spacesForControls)
                cleaned.append(QLatin1Char(' '));
            continue;
        }
        if (isInvisible(c))
            continue;
        if (c == 0x2028 || c == 0x2029) {
            cleaned.append(QLatin1Char(' '));
            continue;
        }
        const QChar::Category category = QChar::category(c);
        visible = visible
            || !(QChar::isSpace(c) || c == 0x200C || c == 0x200D || category == QChar::Mark_NonSpacing
                 || category == QChar::Mark_Enclosing);
        cleaned.append(QString::fromUcs4(&c, 1));
    }
    if (!visible)
        return {};
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    return cleaned.trimmed();
}

QString URLDownload::safeFileName(const QString& name)
{
    QString result = name;
    const int slash = std::max(result.lastIndexOf(QLatin1Char('/')), result.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        result = result.mid(slash + 1);
    const QString cleaned = visibleFileNameText(result);
    if (cleaned.isEmpty())
        return QStringLiteral("Unknown");
    return shortenedFileName(cleaned, MaximumFileNameBytes);
}

void URLDownload::setSynchronizesFiles(bool value)
{
    synchronizes.store(value);
}

bool URLDownload::synchronizesFiles()
{
    return synchronizes.load();
}

bool URLDownload::synchronizeFile(int fd)
{
    if (!synchronizes.load())
        return true;
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno == EINVAL || errno == EROFS;   // a file system that cannot sync (a pipe, a special one)
    }
    return true;
}

void URLDownload::startWriteback(int fd, qint64 offset, qint64 length)
{
    if (!synchronizes.load() || length <= 0)
        return;
    while (::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE) != 0 && errno == EINTR) {
    }
}

void URLDownload::synchronizeFolder(const QString& folder)
{
    if (!synchronizes.load())
        return;
    const QByteArray path = encodedPath(folder);
    QThreadPool::globalInstance()->start([path] {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd);
        ::close(fd);
    });
}

bool URLDownload::moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = encodedPath(from);
    const QByteArray target = encodedPath(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without the flag: a hard link cannot replace either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return false;
    // Nor links (FAT, say): the best that remains is to look first.
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

QString URLDownload::moveToFreeNumberedName(const QString& from, const QString& to)
{
    const QFileInfo info(to);
    const QString folder = info.path();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) + suffix;
        if (moveWithoutReplacing(from, candidate))
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    const QString candidate = folder + QLatin1Char('/') + ProcessInfo::globallyUniqueString() + suffix;
    return moveWithoutReplacing(from, candidate) ? candidate : QString();
}

QString URLDownload::moveToFreeName(const QString& from, const QString& to)
{
    if (moveWithoutReplacing(from, to))
        return to;
    return errno == EEXIST ? moveToFreeNumberedName(from, to) : QString();
}

void URLDownload::removeReservation(const QString& path, quint64 device, quint64 inode)
{
    const QByteArray encoded = encodedPath(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0
        && quint64(st.st_dev) == device && quint64(st.st_ino) == inode)
        ::unlink(encoded.constData());
}

URLDownload::URLDownload(const QNetworkRequest& request, URLDownloadDelegate* delegate, QObject* parent)
    : QObject(parent), request_(request), delegate_(delegate), currentURL_(request.url())
{
    Q_ASSERT(MainQueue::isMainThread());
    // The transfer timeout is this download's own (Qt's would end the reply
    // as if cancelled).
    if (request.transferTimeout() > 0)
        timeoutMilliseconds_ = request.transferTimeout();
    QNetworkRequest req = request;
    req.setTransferTimeout(0);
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
    connect(reply_, &QNetworkReply::downloadProgress, this, &URLDownload::noteActivity);
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    stallTimer_->setInterval(timeoutMilliseconds_);
    connect(stallTimer_, &QTimer::timeout, this, &URLDownload::onStalled);
    stallTimer_->start();
}

// Anything that arrives from the server starts the stall's count again.
void URLDownload::noteActivity()
{
    if (stallTimer_ && !stopped_ && !decidingDestination_)
        stallTimer_->start();
}

void URLDownload::onStalled()
{
    if (stopped_)
        return;
    fail(errorWithCode(URLErrorCode::TimedOut,
                       StringWithFormat(LocalizedString(QStringLiteral("The download timed out: the server sent nothing for %ld seconds.")),
                                        qint64((timeoutMilliseconds_ + 999) / 1000))));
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
    if (stallTimer_)
        stallTimer_->stop();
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
    if (file_) {
        file_->discard();   // waits for a step under way; removes what it made
        file_.reset();
    }
    finishingFile_ = false;
    temporaryPath_.clear();
    if (reservedDestination_) {
        // Our own empty reservation only: nothing of anybody else's.
        removeReservation(destination_, reservationDevice_, reservationInode_);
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
            struct stat st {};
            ::fstat(fd, &st);
            ::close(fd);
            destination_ = candidate;
            reservedDestination_ = true;
            replacesReservation_ = true;
            reservationDevice_ = quint64(st.st_dev);
            reservationInode_ = quint64(st.st_ino);
            return;
        }
        if (errno != EEXIST)
            return;   // the temporary file's creation reports the folder's trouble
    }
}

void URLDownload::setDestinationReplacingReservation(const QString& path)
{
    if (stopped_ || !decidingDestination_ || !destination_.isEmpty())
        return;
    destination_ = path;
    allowOverwrite_ = false;
    struct stat st {};
    if (::lstat(encodedPath(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        replacesReservation_ = true;
        reservationDevice_ = quint64(st.st_dev);
        reservationInode_ = quint64(st.st_ino);
    }
}

void URLDownload::onRedirected(const QUrl& url)
{
    if (stopped_ || !reply_)
        return;
    noteActivity();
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
    stallTimer_->stop();   // the delegate's time (an alert, say) is no stall
    if (delegate_)
        delegate_->downloadDecideDestinationWithSuggestedFilename(this, response.suggestedFilename_);
    if (!self || stopped_)
        return false;
    decidingDestination_ = false;
    noteActivity();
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
    makeTemporaryFile();   // the delegate hears of it once it exists
    return true;
}

// The hidden file beside the destination, made on the file's own thread; a
// failure to make it ends the download with its reason.
void URLDownload::makeTemporaryFile()
{
    // The destination's folder as written (every destination names one).
    const qsizetype slash = destination_.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? destination_.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
    temporaryPath_ = folder + QStringLiteral("/.pelorin-") + ProcessInfo::globallyUniqueString() + QStringLiteral(".part");
    // A file is discarded before the download lets go of it, and a
    // discarded file reports nothing.
    QPointer<URLDownload> self(this);
    fileMade_ = false;
    unreportedBytes_ = 0;
    file_ = URLDownloadFile::create(
        temporaryPath_, synchronizesFile_,
        [self] {
            if (self && self->file_)
                self->fileWasMade();
        },
        [self](URLDownloadFile::Step step, int error) {
            if (self && self->file_)
                self->fileDidFail(step, error);
        });
    file_->write(QByteArray());
}

// The temporary file exists: the delegate hears of its destination, and of
// the data that arrived meanwhile.
void URLDownload::fileWasMade()
{
    fileMade_ = true;
    QPointer<URLDownload> self(this);
    if (delegate_)
        delegate_->downloadDidCreateDestination(this, destination_);
    if (!self || stopped_ || unreportedBytes_ == 0)
        return;
    const quint64 length = unreportedBytes_;
    unreportedBytes_ = 0;
    if (delegate_)
        delegate_->downloadDidReceiveDataOfLength(this, length);
}

void URLDownload::fileDidFail(URLDownloadFile::Step step, int error)
{
    const QString name = QFileInfo(destination_).fileName();
    if (step == URLDownloadFile::Step::Create) {
        fail(errorWithCode(URLErrorCode::CannotCreateFile,
                           StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be created.")), name),
                           posixReason(error)));
        return;
    }
    fail(errorWithCode(URLErrorCode::CannotWriteToFile,
                       StringWithFormat(LocalizedString(QStringLiteral("The file “%@” couldn’t be saved.")), name),
                       posixReason(error)));
}

void URLDownload::onMetaDataChanged()
{
    if (stopped_)
        return;
    noteActivity();
    handleResponse();
}

// With setContentCheck: the body's first bytes are checked once, as soon as
// enough has arrived (or at the end for a shorter body); false when the
// download failed here.
bool URLDownload::checkContent(bool atEnd)
{
    if (!contentCheck_ || contentChecked_)
        return true;
    if (!atEnd && firstBytes_.size() < ContentCheckLength)
        return true;
    contentChecked_ = true;
    if (firstBytes_.isEmpty()) {
        fail(errorWithCode(URLErrorCode::ZeroByteResource,
                           LocalizedString(QStringLiteral("The server sent an empty answer instead of the file."))));
        return false;
    }
    if (contentCheck_(firstBytes_))
        return true;
    const QString type = reply_ ? reply_->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed()
                                : QString();
    fail(errorWithCode(URLErrorCode::CannotDecodeContentData,
                       type.isEmpty() ? LocalizedString(QStringLiteral("The server sent something other than the file."))
                                      : StringWithFormat(LocalizedString(QStringLiteral("The server sent %@ instead of the file.")), type)));
    return false;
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
    while (self && !stopped_ && reply_ && file_ && reply_->bytesAvailable() > 0) {
        if (file_->pendingBytes() >= MaximumPendingBytes) {
            // The disk is behind: the rest waits in the reply until the file
            // has written half of what it holds.
            file_->notifyWhenDrained([self] {
                if (!self || self->stopped_ || !self->reply_)
                    return;
                if (self->reply_->isFinished())
                    self->onFinished();
                else
                    self->onReadyRead();
            });
            return;
        }
        const QByteArray data = reply_->read(std::min<qint64>(reply_->bytesAvailable(), 256 * 1024));
        if (data.isEmpty())
            break;
        noteActivity();
        if (contentCheck_ && firstBytes_.size() < ContentCheckLength)
            firstBytes_.append(data.left(ContentCheckLength - firstBytes_.size()));
        if (!checkContent(false))
            return;
        file_->write(data);
        if (!fileMade_)
            unreportedBytes_ += quint64(data.size());
        else if (delegate_)
            delegate_->downloadDidReceiveDataOfLength(this, quint64(data.size()));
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
    if (!checkContent(true))
        return;
    if (!file_ || finishingFile_)
        return;
    if (reply_ && reply_->bytesAvailable() > 0)
        return;   // the disk is behind; the file's drain takes this up again
    // All data is in. The file is closed (synced, when asked), and takes its
    // place, on its own thread; this thread draws the windows meanwhile.
    stallTimer_->stop();
    finishingFile_ = true;
    URLDownloadFile::Placement placement;
    placement.moves = !keepsDataInTemporaryFile_;
    placement.destination = destination_;
    placement.allowOverwrite = allowOverwrite_;
    placement.replacesReservation = replacesReservation_;
    placement.reservationDevice = reservationDevice_;
    placement.reservationInode = reservationInode_;
    file_->finish(placement, [self](const QString& placedAt) {
        if (self && self->file_ && self->finishingFile_)
            self->didFinishFile(placedAt);
    });
}

void URLDownload::didFinishFile(const QString& placedAt)
{
    // The file is the delegate's now (in place, or as the temporary file).
    finishingFile_ = false;
    file_.reset();
    if (!keepsDataInTemporaryFile_) {
        destination_ = placedAt;
        temporaryPath_.clear();
    }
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
