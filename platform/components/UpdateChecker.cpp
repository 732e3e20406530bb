// The update checker's orchestration: its settings and configuration, the
// schedule, the check of the feed, the download of the archive, and handing
// the archive to the staging and the staged tree to the installation.
#include "components/UpdateChecker.h"

#include "components/UpdateArchive.h"
#include "foundation/Bundle.h"
#include "foundation/ReplyLimits.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcUpdate, "pelorin.platform.update")
} // namespace

namespace platform {

// LastCheckTime and SkippedVersion are left out: they are the checker's own records of what
// happened, not settings.
QStringList UpdateCheckerKey::userSettingsKeys()
{
    return { AutomaticallyUpdate, EnableAutomaticChecks, ScheduledCheckInterval, SendProfileInfo };
}

namespace {

// Both intervals are in seconds. The default applies only while no interval is stored; the minimum
// applies to whatever is stored, so a stored 60 is used as 3600.
constexpr qint64 kDefaultInterval = 86400;
constexpr qint64 kMinimumInterval = 3600;
constexpr int kTransferTimeout = 60000;   // milliseconds without a byte
// The largest archive taken, whatever length the feed announces.
constexpr qint64 kMaximumArchiveSize = qint64(512) * 1024 * 1024;

UserDefaults* defaults()
{
    return UserDefaults::standardUserDefaults();
}

// Asks first whether the key holds a value at all, so a setting can default to true and a stored
// false still counts.
bool boolSetting(const QString& key, bool fallback)
{
    return defaults()->objectForKey(key).isValid() ? defaults()->boolForKey(key) : fallback;
}

// Whether the build lets the feed and the archives come over plain http
// from this computer itself (test builds); otherwise only https.
bool isAllowedAddress(const QUrl& url)
{
    const bool loopbackHTTP
        = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("PLUpdateAllowsLoopbackHTTP")).toBool();
    return UpdateFeed::isAllowedURL(url, loopbackHTTP);
}

// A request that follows redirects only to addresses that may be fetched.
QNetworkRequest guardedRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // Under this policy Qt follows a redirect only once the reply's redirectAllowed() signal has
    // been emitted. A request built here therefore has to be sent through getGuarded(), which
    // attaches the address check to the reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // The timeout starts again whenever bytes arrive, so it ends a stalled transfer but puts no
    // bound on the total time of a large, slow one.
    request.setTransferTimeout(kTransferTimeout);
    return request;
}

QNetworkReply* getGuarded(QNetworkAccessManager* network, const QNetworkRequest& request)
{
    QNetworkReply* reply = network->get(request);
    // Attaching the check after get() is early enough, because the reply reports redirects from
    // the event loop and not from within get().
    ReplyLimits::verifyRedirects(reply, isAllowedAddress);
    return reply;
}

// The program's file name in bin/.
QString executableName()
{
    const QString name = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleExecutable"));
    return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : name;
}

} // namespace


// ---------------------------------------------------------------------------

UpdateChecker* UpdateChecker::sharedUpdater()
{
    // Created on first use and never deleted. The first call should come after the
    // QCoreApplication exists, since the constructor connects the installation on quit only if it
    // finds one.
    static UpdateChecker* instance = new UpdateChecker;
    return instance;
}

UpdateChecker::UpdateChecker()
{
    // Each run is started anew by scheduleNextCheck(), which works out the wait from the time of
    // the last check.
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, &UpdateChecker::checkForUpdatesInBackground);
    // The setters only write to the defaults; the timer follows from this signal, so a change made
    // elsewhere in the program reschedules too. The other settings need no reaction because they
    // are read at the moment they are used.
    connect(defaults(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == UpdateCheckerKey::EnableAutomaticChecks || key == UpdateCheckerKey::ScheduledCheckInterval)
            QMetaObject::invokeMethod(this, &UpdateChecker::scheduleNextCheck, Qt::QueuedConnection);
    });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // A staged update is installed on the way out.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // An update still being staged is waited for: the program quits,
            // nothing is left on screen to keep responsive.
            if (staging_) {
                // (Its connection keeps the downloaded archive until then.)
                staging_->waitForFinished();
                // The outcome is copied before the watcher is deleted. Deleting the watcher also
                // keeps its finished signal from reaching stagingFinished(), so the result is
                // handled here and nowhere else.
                const UpdateStaging::Outcome outcome = staging_->result();
                delete staging_;   // and with it the archive
                staging_ = nullptr;
                if (outcome.path.isEmpty()) {
                    qCWarning(lcUpdate, "the update was not installed: %s (%s)", qPrintable(outcome.problem),
                              qPrintable(outcome.detail));
                    return;
                }
                stagingPath_ = outcome.path;
                // The item is otherwise held only by the connection that was just deleted, which
                // is why stage() keeps a copy in stagingItem_.
                staged_ = stagingItem_;
            }
            // Empty when nothing was staged, and also when installNow has already installed the
            // update and then quit the program, so the trees are not swapped a second time.
            if (!stagingPath_.isEmpty()) {
                Error error;
                // No relaunch here: the user is quitting, and a new process would bring the
                // program back.
                if (!installStaged(false, &error))
                    qCWarning(lcUpdate, "the update was not installed: %s", qPrintable(error.localizedDescription()));
            }
        });
    }
    // Queued, so the first schedule is worked out once the event loop runs. Whoever creates the
    // checker can still set the feed, the key and the delegate before that.
    QMetaObject::invokeMethod(this, &UpdateChecker::scheduleNextCheck, Qt::QueuedConnection);
}

// ---- settings and configuration

bool UpdateChecker::automaticallyChecksForUpdates() const
{
    return boolSetting(UpdateCheckerKey::EnableAutomaticChecks, true);
}

void UpdateChecker::setAutomaticallyChecksForUpdates(bool on)
{
    defaults()->setBool(on, UpdateCheckerKey::EnableAutomaticChecks);
}

bool UpdateChecker::automaticallyDownloadsUpdates() const
{
    return boolSetting(UpdateCheckerKey::AutomaticallyUpdate, false);
}

void UpdateChecker::setAutomaticallyDownloadsUpdates(bool on)
{
    defaults()->setBool(on, UpdateCheckerKey::AutomaticallyUpdate);
}

qint64 UpdateChecker::updateCheckInterval() const
{
    const qint64 seconds = defaults()->objectForKey(UpdateCheckerKey::ScheduledCheckInterval).isValid()
        ? defaults()->integerForKey(UpdateCheckerKey::ScheduledCheckInterval) : kDefaultInterval;
    // Clamped on reading and not in the setter, so a value written straight to the defaults is
    // held to the minimum as well.
    return std::max(seconds, kMinimumInterval);
}

void UpdateChecker::setUpdateCheckInterval(qint64 seconds)
{
    defaults()->setInteger(seconds, UpdateCheckerKey::ScheduledCheckInterval);
}

bool UpdateChecker::sendsSystemProfile() const
{
    return boolSetting(UpdateCheckerKey::SendProfileInfo, false);
}

void UpdateChecker::setSendsSystemProfile(bool on)
{
    defaults()->setBool(on, UpdateCheckerKey::SendProfileInfo);
}

QDateTime UpdateChecker::nextScheduledCheck() const
{
    if (!schedule_.isActive())
        return QDateTime();
    return QDateTime::currentDateTimeUtc().addMSecs(schedule_.remainingTime());
}

QUrl UpdateChecker::feedURL() const
{
    // The flag, not an empty URL, decides. Setting an empty URL therefore overrides the bundle's
    // feed and turns scheduled checks off, rather than falling back to the bundle.
    return feedURLSet_ ? feedURL_ : QUrl(Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLAppcastURL")));
}

void UpdateChecker::setFeedURL(const QUrl& url)
{
    feedURL_ = url;
    feedURLSet_ = true;
    scheduleNextCheck();
}

QString UpdateChecker::publicKey() const
{
    return publicKeySet_ ? publicKey_ : Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLUpdatePublicKey"));
}

void UpdateChecker::setPublicKey(const QString& base64)
{
    publicKey_ = base64;
    publicKeySet_ = true;
}

QString UpdateChecker::currentVersion() const
{
    // Unlike the feed and the key, this has no flag: setting an empty version brings back the
    // bundle's own.
    if (!currentVersion_.isEmpty())
        return currentVersion_;
    const QString version = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    return version.isEmpty() ? Bundle::mainBundle().shortVersionString() : version;
}

void UpdateChecker::setCurrentVersion(const QString& version)
{
    currentVersion_ = version;
}

QString UpdateChecker::installationPath() const
{
    if (!installationPath_.isEmpty())
        return installationPath_;
    // The program sits in bin/, so /opt/pelorin/bin gives /opt/pelorin. cleanPath() resolves the
    // ".." in the text of the path, so that fileName() and absolutePath() in stage() see the real
    // last component.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

void UpdateChecker::setInstallationPath(const QString& path)
{
    // Made absolute at once, so a later change of the working directory does not move the target.
    installationPath_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString UpdateChecker::applicationName()
{
    const QString name = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

// ---- schedule

void UpdateChecker::scheduleNextCheck()
{
    // Stopped before the conditions are tested, so switching checks off or clearing the feed also
    // cancels a check already waiting.
    schedule_.stop();
    if (!automaticallyChecksForUpdates() || feedURL().isEmpty())
        return;
    const qint64 interval = updateCheckInterval();
    const double last = defaults()->doubleForKey(UpdateCheckerKey::LastCheckTime);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // With a last check at 1000, an interval of 86400 and the time now 4600, the wait is 82800
    // seconds. An overdue check gives a negative number and runs at once. A last time in the
    // future, as after the clock was set back, waits one interval at most.
    const double wait = std::clamp(last + double(interval) - now, 0.0, double(interval));
    schedule_.start(std::chrono::milliseconds(qint64(wait * 1000)));
}

// ---- checking

void UpdateChecker::checkForUpdates(QObject*)
{
    check(true);
}

void UpdateChecker::checkForUpdatesInBackground()
{
    check(false);
}

void UpdateChecker::setInProgress(bool on)
{
    if (inProgress_ == on)
        return;
    inProgress_ = on;
    Q_EMIT updateInProgressChanged(on);
}

// Common end of the failed paths. The state is reset and the timer set before the dialog and the
// signal, so whoever reacts to them finds the checker idle and can start a new check. The signal
// is emitted even when show is false; only the dialog depends on it.
void UpdateChecker::fail(qint64 code, const QString& description, bool show)
{
    const Error error(UpdateErrorDomain, code, { { ErrorKey::LocalizedDescription, description } });
    qCWarning(lcUpdate, "%s", qPrintable(description));
    setInProgress(false);
    scheduleNextCheck();
    if (show)
        showFailure(description);
    Q_EMIT updateFailed(error);
}

QUrl UpdateChecker::requestURL()
{
    QUrl url = feedURL();
    // Starts from the query the feed URL already has, so parameters configured there are kept and
    // the new ones are appended.
    QUrlQuery query(url);
    const bool profile = sendsSystemProfile();
    if (profile) {
        query.addQueryItem(QStringLiteral("appName"), applicationName());
        query.addQueryItem(QStringLiteral("appVersion"), currentVersion());
        query.addQueryItem(QStringLiteral("osName"), QSysInfo::productType());
        query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
        query.addQueryItem(QStringLiteral("cpuArch"), QSysInfo::currentCpuArchitecture());
        query.addQueryItem(QStringLiteral("ncpu"), QString::number(QThread::idealThreadCount()));
        // Only the language is sent: de_DE becomes de.
        query.addQueryItem(QStringLiteral("lang"), QLocale().name().section(u'_', 0, 0));
    }
    if (delegate_) {
        // The delegate is asked even when no profile is sent, and is told which case it is.
        // Records without a key are dropped; a missing value is sent as an empty one.
        for (const QVariant& record : delegate_->feedParametersForUpdater(this, profile)) {
            const QVariantMap map = record.toMap();
            const QString key = map.value(QStringLiteral("key")).toString();
            if (!key.isEmpty())
                query.addQueryItem(key, map.value(QStringLiteral("value")).toString());
        }
    }
    // "+" would read as a space on the server side.
    QString encoded = query.toString(QUrl::FullyEncoded);
    // QUrlQuery leaves a plus sign as it is even when fully encoding, so it is replaced by hand: a
    // version 2.1+7 goes out as 2.1%2B7. Strict mode then takes the string as already encoded.
    encoded.replace(u'+', QStringLiteral("%2B"));
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

void UpdateChecker::check(bool userInitiated)
{
    // One run at a time, from the check to the staging. A check the user asks for while another is
    // running is dropped, not queued.
    if (inProgress_)
        return;
    if (feedURL().isEmpty() || !feedURL().isValid()) {
        // A build without a feed is an ordinary case for a background check, so it ends silently
        // and without a signal. Only a user who asked is told.
        if (userInitiated)
            fail(UpdateErrorCode::NotConfigured, LocalizedString(QStringLiteral("No update feed is configured for this build.")), true);
        return;
    }
    // Without the key nothing the feed says could be believed.
    if (publicKey().isEmpty()) {
        fail(UpdateErrorCode::NotConfigured,
             LocalizedString(QStringLiteral("This build cannot verify updates, so it cannot install them.")), userInitiated);
        return;
    }
    if (!isAllowedAddress(feedURL())) {
        fail(UpdateErrorCode::NotConfigured,
             LocalizedString(QStringLiteral("The update feed of this build is not at a secure (https) address.")), userInitiated);
        return;
    }
    setInProgress(true);
    // The timer is not needed while a check runs; fail() and the "nothing newer" path in
    // feedArrived() start it again.
    schedule_.stop();
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request = guardedRequest(requestURL());
    request.setHeader(QNetworkRequest::UserAgentHeader, applicationName() + u'/' + currentVersion());
    QNetworkReply* reply = getGuarded(network_, request);
    // A feed is small: a longer answer is cut off rather than read into memory.
    ReplyLimits::limitBodySize(reply, UpdateFeed::kMaximumFeedSize);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { feedArrived(reply, userInitiated); });
}

void UpdateChecker::feedArrived(QNetworkReply* reply, bool userInitiated)
{
    // Deletion is deferred to the event loop, so the reply stays readable below while each early
    // return is already covered.
    reply->deleteLater();
    // Recorded before the answer is judged, so a failed check counts as well. fail() then
    // schedules the next one a full interval ahead; with the old time an overdue check would be
    // repeated at once.
    defaults()->setDouble(double(QDateTime::currentSecsSinceEpoch()), UpdateCheckerKey::LastCheckTime);
    // Asked before the general error test, so that a feed cut off for its size gets its own
    // message.
    if (ReplyLimits::bodyWasTooLarge(reply)) {
        fail(UpdateErrorCode::FeedUnreadable,
             LocalizedString(QStringLiteral("The update information is too large and was not read.")), userInitiated);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status is tested as well as the error, so a redirect that was not followed does not pass
    // for a feed.
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        fail(UpdateErrorCode::FeedUnreadable,
             LocalizedString(QStringLiteral("An error occurred in retrieving update information. Please try again later.")),
             userInitiated);
        return;
    }
    // Only what the publisher signed is read: the versions, addresses and
    // archive signatures all come from it.
    const UpdateFeed::SignedFeed feed = UpdateFeed::verifySignedFeed(reply->readAll(), publicKey());
    if (!feed.isTrusted()) {
        qCWarning(lcUpdate, "the update information is not used: %s", qPrintable(feed.problem));
        // Tells a feed whose signature does not verify from one that carries none, such as an
        // error page sent in its place.
        if (feed.hasSignature)
            fail(UpdateErrorCode::SignatureInvalid,
                 LocalizedString(QStringLiteral("The update information is improperly signed and was not used.")), userInitiated);
        else
            fail(UpdateErrorCode::FeedUnreadable,
                 LocalizedString(QStringLiteral("An error occurred while reading the update information.")), userInitiated);
        return;
    }
    QString problem;
    // Parses feed.contents, the part the signature check handed back, and not the raw reply.
    const QList<AppcastItem> items = UpdateFeed::parseAppcast(feed.contents, &problem);
    if (!problem.isEmpty()) {
        fail(UpdateErrorCode::FeedUnreadable,
             LocalizedString(QStringLiteral("An error occurred while reading the update information.")), userInitiated);
        return;
    }
    const AppcastItem* newest = UpdateFeed::newestItem(items);
    // The pointer is tested first because a feed may yield no item. An equal version compares as
    // zero and is not offered.
    const bool newer = newest && UpdateFeed::compareVersions(newest->version, currentVersion()) > 0;
    // Skipping matches the exact version string and only in the background: a skipped 2.1 does not
    // hide 2.2, and a user who asks is offered 2.1 again.
    const bool skipped = newer && !userInitiated
        && defaults()->stringForKey(UpdateCheckerKey::SkippedVersion) == newest->version;
    if (!newer || skipped) {
        setInProgress(false);
        scheduleNextCheck();
        if (userInitiated)
            showUpToDate();
        Q_EMIT noUpdateFound();
        return;
    }
    // Automatic download applies to background checks only; a user who asked gets the offer even
    // with the setting on.
    if (automaticallyDownloadsUpdates() && !userInitiated)
        download(*newest, false);
    else
        offer(*newest);
}

void UpdateChecker::download(const AppcastItem& item, bool userInitiated)
{
    // Tested again although check() did so, because setPublicKey() may have changed the key since
    // the feed was requested.
    if (publicKey().isEmpty()) {
        fail(UpdateErrorCode::NotConfigured,
             LocalizedString(QStringLiteral("This build cannot verify updates, so it cannot install them.")), userInitiated);
        return;
    }
    // An item without a signature could not pass archiveArrived(), so it is turned down before
    // anything is fetched.
    if (item.signature.isEmpty()) {
        fail(UpdateErrorCode::SignatureInvalid,
             LocalizedString(QStringLiteral("The update is not signed, so it cannot be installed.")), userInitiated);
        return;
    }
    if (!isAllowedAddress(item.fileURL)) {
        fail(UpdateErrorCode::DownloadFailed,
             LocalizedString(QStringLiteral("The update is not at a secure (https) address and was not downloaded.")),
             userInitiated);
        return;
    }
    // No announcement lifts the hard limit.
    if (item.length > kMaximumArchiveSize) {
        fail(UpdateErrorCode::DownloadFailed,
             LocalizedString(QStringLiteral("The update is too large and was not downloaded.")), userInitiated);
        return;
    }
    // Streamed into a file of our own that has no name: once verified, its
    // bytes are what tar unpacks.
    auto file = std::make_shared<UpdateArchive::PrivateFile>(QDir::tempPath());
    if (!file->isOpen()) {
        fail(UpdateErrorCode::DownloadFailed, LocalizedString(QStringLiteral("The update could not be saved.")), userInitiated);
        return;
    }
    QNetworkReply* reply = getGuarded(network_, guardedRequest(item.fileURL));
    // The archive may not grow past what the feed announced (or, without an
    // announcement, past the hard limit): a hostile server could fill the disk.
    const bool announced = item.length > 0;
    // An announced 5000 bytes gives a limit of 5000. A length of zero or less counts as no
    // announcement and gives 536870912.
    const qint64 limit = announced ? item.length : kMaximumArchiveSize;
    const QString tooLarge = announced
        ? LocalizedString(QStringLiteral("The update is larger than announced and was not downloaded."))
        : LocalizedString(QStringLiteral("The update is too large and was not downloaded."));
    // Stops the transfer and drops what arrived.
    auto refuse = [this, reply, userInitiated](const QString& text) {
        // Disconnected before the abort because abort() emits finished at once. The handler would
        // otherwise run drain and archiveArrived() on the refused transfer and report a second
        // failure.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        fail(UpdateErrorCode::DownloadFailed, text, userInitiated);
    };
    // Moves what arrived into the file; false once the transfer was refused.
    auto drain = [reply, file, limit, tooLarge, refuse] {
        const QByteArray chunk = reply->readAll();
        // Tested before writing, so the file never passes the limit: with 900 bytes on disk and a
        // limit of 1000, a chunk of 150 is refused whole.
        if (file->size() + chunk.size() > limit) {
            refuse(tooLarge);
            return false;
        }
        if (!file->append(chunk.constData(), chunk.size())) {
            refuse(LocalizedString(QStringLiteral("The update could not be saved.")));
            return false;
        }
        return true;
    };
    // Refuses by the Content-Length header before the body is read. A missing header or one that
    // is too small is no way around the limit, since drain counts the bytes themselves.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, limit, tooLarge, refuse] {
        bool known = false;
        const qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && size > limit)
            refuse(tooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, userInitiated, file, drain] {
        // Takes the bytes that came in since the last readyRead. If they are refused, fail() has
        // already run and there is nothing left to report.
        if (!drain())
            return;
        archiveArrived(reply, file, item, userInitiated);
    });
}

// Judges the finished transfer in order: the transport, then the size, then the signature. A
// broken download is thus reported as such and not as a bad signature.
void UpdateChecker::archiveArrived(QNetworkReply* reply, const std::shared_ptr<UpdateArchive::PrivateFile>& file,
                                   const AppcastItem& item, bool userInitiated)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        fail(UpdateErrorCode::DownloadFailed, LocalizedString(QStringLiteral("The update could not be downloaded.")), userInitiated);
        return;
    }
    // A negative size is treated as a failure to measure the file. An announced length must match
    // exactly: 4990 of 5000 bytes is refused. Without an announcement only the signature shows
    // whether the archive is complete.
    if (file->size() < 0 || (item.length > 0 && file->size() != item.length)) {
        fail(UpdateErrorCode::DownloadFailed,
             LocalizedString(QStringLiteral("The update was not downloaded completely.")), userInitiated);
        return;
    }
    // Verifies the same open file that is handed on to the staging, so there is no second copy
    // whose contents could differ from what was checked.
    if (!file->carriesSignature(item.signature, publicKey())) {
        fail(UpdateErrorCode::SignatureInvalid,
             LocalizedString(QStringLiteral("The update is improperly signed and was not installed.")), userInitiated);
        return;
    }
    stage(file, item, userInitiated);
}

// ---- installing

void UpdateChecker::stage(const std::shared_ptr<const UpdateArchive::PrivateFile>& archive, const AppcastItem& item,
                          bool userInitiated)
{
    const QString install = installationPath();
    const QFileInfo installInfo(install);
    const QString parent = installInfo.absolutePath();
    // The parent must be writable too, because the staging copy is created beside the installed
    // tree and then swapped with it.
    if (!installInfo.isDir() || !QFileInfo(parent).isWritable() || !installInfo.isWritable()) {
        fail(UpdateErrorCode::InstallFailed,
             LocalizedString(QStringLiteral("%1 cannot be updated because its folder %2 cannot be written to."))
                 .arg(applicationName(), install),
             userInitiated);
        return;
    }
    // The swap replaces the whole tree: only a tree of the program's own
    // (such as /opt/pelorin), never a prefix it shares with other programs
    // (/usr, /usr/local, ~/.local), whose files would be copied and taken
    // along, and whose changes meanwhile would be lost.
    if (!UpdateStaging::isOwnInstallation(install)) {
        fail(UpdateErrorCode::InstallFailed,
             LocalizedString(QStringLiteral("%1 cannot update itself in %2, which it shares with other programs. "
                                            "Please install the new version with your system's software manager."))
                 .arg(applicationName(), install),
             userInitiated);
        return;
    }
    // From here until the new staging succeeds no staged tree is on record, so a failure cannot
    // lead to an older one being installed as this update.
    stagingPath_.clear();
    // Filled by position, so the order must match the members of UpdateStaging::Job. For
    // /opt/pelorin the parent is /opt and the prefix .pelorin.update-. The messages are translated
    // here, on the main thread, and passed along as finished text.
    const UpdateStaging::Job job { install,
                           parent,
                           QStringLiteral(".") + installInfo.fileName() + QStringLiteral(".update-"),
                           archive,
                           executableName(),
                           currentVersion(),
                           LocalizedString(QStringLiteral("The update could not be prepared: %1.")),
                           LocalizedString(QStringLiteral("The update could not be unpacked.")),
                           LocalizedString(QStringLiteral("The update is not newer than the version you have and was not installed.")) };
    // Copying the tree and unpacking take a while: the window stays responsive.
    stagingItem_ = item;
    staging_ = new QFutureWatcher<UpdateStaging::Outcome>(this);
    // The archive lives until the staging is over.
    connect(staging_, &QFutureWatcherBase::finished, this, [this, archive, item, userInitiated] {
        stagingFinished(item, userInitiated);
    });
    // The future is set only after finished is connected, so the signal cannot be missed however
    // quickly the job ends. The job carries everything stageTree needs, so the worker does not
    // touch this object.
    staging_->setFuture(QtConcurrent::run(UpdateStaging::stageTree, job));
}

void UpdateChecker::stagingFinished(const AppcastItem& item, bool userInitiated)
{
    const UpdateStaging::Outcome outcome = staging_->result();
    // Deferred, because this runs inside the watcher's own finished signal, and item refers to the
    // copy its connection holds.
    staging_->deleteLater();
    // Cleared before any signal goes out: a non-null pointer tells the quit handler that staging
    // is still running.
    staging_ = nullptr;
    // An empty path marks failure. The detail goes to the log only, while the problem text is what
    // the user sees.
    if (outcome.path.isEmpty()) {
        if (!outcome.detail.isEmpty())
            qCWarning(lcUpdate, "the update was refused: %s", qPrintable(outcome.detail));
        fail(UpdateErrorCode::InstallFailed, outcome.problem, userInitiated);
        return;
    }
    // Path and item are stored before the signals, so a receiver that quits the program at once
    // still gets the update installed.
    stagingPath_ = outcome.path;
    staged_ = item;
    setInProgress(false);
    Q_EMIT updateStaged(item);
    if (delegate_) {
        // The delegate may keep the callback for as long as it likes, so it holds a guarded
        // pointer and not a plain one.
        QPointer<UpdateChecker> self(this);
        delegate_->updaterWillInstallUpdateOnQuit(this, item, [self] {
            // A second call finds the path empty and does nothing, since installStaged() clears it
            // on the first.
            if (!self || self->stagingPath_.isEmpty())
                return;
            Error error;
            if (!self->installStaged(self->relaunch_, &error))
                self->fail(UpdateErrorCode::InstallFailed, error.localizedDescription(), true);
        });
    }
}

// Needs a staged path on record and a non-null error, which is written only on failure.
bool UpdateChecker::installStaged(bool relaunch, Error* error)
{
    const QString install = installationPath();
    const QString staging = stagingPath_;
    // Cleared before the swap, so each staged tree gets one attempt whether it succeeds or fails.
    // The quit() below runs the aboutToQuit handler, which then finds nothing to install.
    stagingPath_.clear();
    QString reason;
    if (!UpdateStaging::exchangeTrees(staging, install, &reason)) {
        *error = Error(UpdateErrorDomain, UpdateErrorCode::InstallFailed,
                       { { ErrorKey::LocalizedDescription,
                           LocalizedString(QStringLiteral("The update could not be installed: %1.")).arg(reason) } });
        return false;
    }
    // A copy, so that a receiver of the signal that changes staged_ does not alter the item the
    // other receivers get.
    const AppcastItem installed = staged_;
    Q_EMIT updateInstalled(installed);
    if (relaunch) {
        // After the swap this path holds the new program. The first argument is the program's own
        // name and is dropped, so the new version starts with the same options as this one.
        QProcess::startDetached(install + QStringLiteral("/bin/") + executableName(), QCoreApplication::arguments().mid(1));
        QCoreApplication::quit();
    }
    return true;
}

// ---- the feed

QList<AppcastItem> UpdateChecker::parseAppcast(const QByteArray& xml, QString* problem)
{
    // Callers tell failure by a non-empty problem and not by an empty list, as feedArrived() does.
    return UpdateFeed::parseAppcast(xml, problem);
}

bool UpdateChecker::verifySignature(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64)
{
    return UpdateFeed::verifySignature(data, signatureBase64, publicKeyBase64);
}

int UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    // A result above zero means a is the newer version; feedArrived() relies on this sign.
    return UpdateFeed::compareVersions(a, b);
}

} // namespace platform
