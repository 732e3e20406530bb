/*
 * Holds the observable state of one download: its paths, sizes, photo, thumbnail, response, error
 * and outcome. Setters store the new value first and emit the change signal afterwards, so a
 * directly connected slot already reads the new value. Object-valued members such as the photo and
 * the error are guarded by lock_, while flags and some numbers are stored atomically. The three
 * outcome setters all pass through announceOutcome, because ended and completionDisplayString are
 * computed from those flags rather than stored.
 */
#include "downloads/PLDownloadRecord.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"

using platform::LocalizedString;

namespace {
const QString UpdateProfileItemKey = QStringLiteral("PLUpdateProfileItem");
}

PLDownloadRecord::PLDownloadRecord()
{
    // Records are made on whichever thread starts a download; they live with
    // the main thread, where every later change happens.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

PLDownloadRecord::~PLDownloadRecord() = default;

void PLDownloadRecord::setCurrentContentLength(quint64 length)
{
    currentContentLength_ = length;
    Q_EMIT currentContentLengthChanged();
    // Any reported length, even 0, ends the indeterminate state.
    setIndeterminate(false);
}

void PLDownloadRecord::cancelDownload()
{
    // The local shared pointer keeps the operation alive during the call. When the operation is
    // already gone, the record is still marked cancelled below.
    if (auto operation = downloadOperation())
        operation->cancelDownload();
    setCancelled(true);
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    // Takes this download out of the stored count: 5 becomes 4.
    defaults->setInteger(defaults->integerForKey(UpdateProfileItemKey) - 1, UpdateProfileItemKey);
}

QString PLDownloadRecord::completionDisplayString() const
{
    // Failure is tested before cancellation, so a record with both flags shows the error.
    // completed() is not consulted: with neither flag set the text says "Completed", so it is
    // meaningful only once ended() is true.
    if (failed()) {
        const platform::Error error = downloadError();
        if (!error.isNull() && error.code() == PLDownloadToDiskOperation::ErrorCodeDownloadDenied)
            return LocalizedString(QStringLiteral("Photo owner doesn't allow downloading."));
        return error.isNull() ? QString() : error.localizedDescription();
    }
    if (cancelled())
        return LocalizedString(QStringLiteral("Cancelled."));
    const quint64 n = currentContentLength_;
    quint64 number = 0;
    QString unit;
    // Units are decimal and the division drops the remainder: 999 gives "0 KB", 999999 gives "999
    // KB" and 2999999 gives "2 MB".
    if (n < 1000000ULL) {
        number = n / 1000ULL;
        unit = QStringLiteral("KB");
    } else if (n < 1000000000ULL) {
        number = n / 1000000ULL;
        unit = QStringLiteral("MB");
    } else {
        number = n;
        unit = QStringLiteral("bytes");
    }
    return platform::StringWithFormat(QStringLiteral("Completed. %ld %@."), number, unit);
}

bool PLDownloadRecord::ended() const
{
    return completed() || failed() || cancelled();
}

void PLDownloadRecord::setDownloadPath(const QUrl& url)
{
    downloadPath_ = url;
    Q_EMIT downloadPathChanged();
    // Stays null for a URL that is not a local file, so the call below also drops the reference to
    // an earlier path.
    std::shared_ptr<platform::FileReference> reference;
    if (url.isLocalFile())
        reference = platform::FileReference::create(url.toLocalFile());
    setDownloadFileReference(reference);
}

void PLDownloadRecord::setDownloadPathWithoutFileReference(const QUrl& url)
{
    downloadPath_ = url;
    Q_EMIT downloadPathChanged();
    // downloadFileReferenceChanged is emitted only when there was a reference to drop.
    if (downloadFileReference())
        setDownloadFileReference(nullptr);
}

QMPhotoPtr PLDownloadRecord::photo() const
{
    QMutexLocker locker(&lock_);
    return photo_;
}

void PLDownloadRecord::setPhoto(const QMPhotoPtr& photo)
{
    {
        // The inner scope releases the lock before the signal: a directly connected slot may call
        // photo(), which takes the same lock. The other locked setters follow this pattern.
        QMutexLocker locker(&lock_);
        photo_ = photo;
    }
    Q_EMIT photoChanged();
}

std::shared_ptr<platform::FileReference> PLDownloadRecord::downloadFileReference() const
{
    QMutexLocker locker(&lock_);
    return downloadFileReference_;
}

void PLDownloadRecord::setDownloadFileReference(const std::shared_ptr<platform::FileReference>& reference)
{
    {
        QMutexLocker locker(&lock_);
        downloadFileReference_ = reference;
    }
    Q_EMIT downloadFileReferenceChanged();
}

platform::URLResponse PLDownloadRecord::response() const
{
    QMutexLocker locker(&lock_);
    return response_;
}

void PLDownloadRecord::setResponse(const platform::URLResponse& response)
{
    {
        QMutexLocker locker(&lock_);
        response_ = response;
    }
    Q_EMIT responseChanged();
}

platform::Error PLDownloadRecord::downloadError() const
{
    QMutexLocker locker(&lock_);
    return downloadError_;
}

void PLDownloadRecord::setDownloadError(const platform::Error& error)
{
    {
        QMutexLocker locker(&lock_);
        downloadError_ = error;
    }
    Q_EMIT downloadErrorChanged();
}

QImage PLDownloadRecord::thumbnail() const
{
    QMutexLocker locker(&lock_);
    return thumbnail_;
}

void PLDownloadRecord::setThumbnail(const QImage& thumbnail)
{
    {
        QMutexLocker locker(&lock_);
        thumbnail_ = thumbnail;
    }
    Q_EMIT thumbnailChanged();
}

// The record holds the operation only weakly, so this answers null once its last owner has let go;
// callers must check.
std::shared_ptr<PLDownloadToDiskOperation> PLDownloadRecord::downloadOperation() const
{
    QMutexLocker locker(&lock_);
    return downloadOperation_.lock();
}

void PLDownloadRecord::setDownloadOperation(const std::shared_ptr<PLDownloadToDiskOperation>& operation)
{
    {
        QMutexLocker locker(&lock_);
        downloadOperation_ = operation;
    }
    Q_EMIT downloadOperationChanged();
}

void PLDownloadRecord::setSize(QMConceptualSize size)
{
    size_.store(size);
    Q_EMIT sizeChanged();
}

void PLDownloadRecord::setExpectedContentLength(qint64 length)
{
    expectedContentLength_.store(length);
    Q_EMIT expectedContentLengthChanged();
}

void PLDownloadRecord::setIndeterminate(bool indeterminate)
{
    indeterminate_.store(indeterminate);
    Q_EMIT indeterminateChanged();
}

// Setting the error or the length does not announce the text. Set them before the outcome flag, or
// listeners read a stale text.
void PLDownloadRecord::announceOutcome()
{
    Q_EMIT endedChanged();
    Q_EMIT completionDisplayStringChanged();
}

void PLDownloadRecord::setCompleted(bool completed)
{
    completed_.store(completed);
    Q_EMIT completedChanged();
    announceOutcome();
}

void PLDownloadRecord::setFailed(bool failed)
{
    failed_.store(failed);
    Q_EMIT failedChanged();
    announceOutcome();
}

void PLDownloadRecord::setCancelled(bool cancelled)
{
    cancelled_.store(cancelled);
    Q_EMIT cancelledChanged();
    announceOutcome();
}

QStringList PLDownloadRecord::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    // Must name the flags that ended() and completionDisplayString() read; a new outcome flag
    // belongs here too.
    if (key == QLatin1String("completionDisplayString") || key == QLatin1String("ended"))
        return {QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    return {};
}
