#include "components/UpdateChecker.h"

#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrlQuery>
#include <QVersionNumber>
#include <QXmlStreamReader>
#include <QLoggingCategory>

#include <openssl/evp.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcUpdate, "pelorin.platform.update")
} // namespace

namespace platform {

QStringList UpdateCheckerKey::userSettingsKeys()
{
    return { AutomaticallyUpdate, EnableAutomaticChecks, ScheduledCheckInterval, SendProfileInfo };
}

namespace {

const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
constexpr qint64 kDefaultInterval = 86400;
constexpr qint64 kMinimumInterval = 3600;
constexpr int kTransferTimeout = 60000;   // milliseconds without a byte
// The largest archive taken when the feed announces no length.
constexpr qint64 kMaximumArchiveSize = qint64(512) * 1024 * 1024;

UserDefaults* defaults()
{
    return UserDefaults::standardUserDefaults();
}

bool boolSetting(const QString& key, bool fallback)
{
    return defaults()->objectForKey(key).isValid() ? defaults()->boolForKey(key) : fallback;
}

QString applicationName()
{
    const QString name = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

// The program's file name in bin/.
QString executableName()
{
    const QString name = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleExecutable"));
    return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : name;
}

QString sparkleAttribute(const QXmlStreamAttributes& attributes, const QString& name)
{
    if (attributes.hasAttribute(kSparkleNamespace, name))
        return attributes.value(kSparkleNamespace, name).toString();
    return attributes.value(QStringLiteral("sparkle:") + name).toString();
}

// Copies the tree at from to to (which must not exist), keeping symbolic
// links as links and the files' permissions.
bool copyTree(const QString& from, const QString& to, QString* problem)
{
    if (!QDir().mkpath(to)) {
        *problem = QStringLiteral("cannot create %1").arg(to);
        return false;
    }
    QFile::setPermissions(to, QFileInfo(from).permissions());
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + source.mid(from.size());
        if (info.isSymLink()) {
            // The link's own text, so that relative links stay relative.
            char buffer[4096];
            const ssize_t n = ::readlink(QFile::encodeName(source).constData(), buffer, sizeof buffer - 1);
            if (n < 0 || ::symlink(QByteArray(buffer, int(n)).constData(), QFile::encodeName(target).constData()) != 0) {
                *problem = QStringLiteral("cannot link %1").arg(target);
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *problem = QStringLiteral("cannot create %1").arg(target);
                return false;
            }
            QFile::setPermissions(target, info.permissions());
        } else if (!QFile::copy(source, target)) {
            *problem = QStringLiteral("cannot copy %1").arg(source);
            return false;
        }
    }
    return true;
}

// Whether the tree at path holds nothing but the program: its programs,
// libraries and plug-ins, and in share/ its own resource folder (with, at
// most, its desktop entry, icons and documents).
bool isOwnInstallation(const QString& path)
{
    static const QStringList topLevel { QStringLiteral("bin"), QStringLiteral("lib"), QStringLiteral("lib64"),
                                        QStringLiteral("libexec"), QStringLiteral("plugins"), QStringLiteral("share") };
    static const QStringList shared { QStringLiteral("pelorin"), QStringLiteral("applications"), QStringLiteral("icons"),
                                      QStringLiteral("metainfo"), QStringLiteral("doc") };
    const auto only = [](const QString& folder, const QStringList& allowed) {
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return std::all_of(entries.begin(), entries.end(), [&allowed](const QString& e) { return allowed.contains(e); });
    };
    return QFileInfo(path + QStringLiteral("/share/pelorin")).isDir() && only(path, topLevel)
        && only(path + QStringLiteral("/share"), shared);
}

// What the worker thread needs to stage an update: plain values only, the
// texts already translated on the main thread.
struct StagingJob {
    QString install;      // the installed tree
    QString parent;       // the folder it lies in
    QString prefix;       // of the staging folders' names
    QString archive;
    QString executable;   // the program's file name in bin/
    QString preparedText; // "The update could not be prepared: %1."
    QString unpackedText; // "The update could not be unpacked."
};

// Makes a staging copy of the installed tree beside it and unpacks the
// archive over it. Runs on a worker thread: touches nothing but the files.
template<typename Outcome>
Outcome stageTree(const StagingJob& job)
{
    // What earlier attempts left: only our own folders, never what a link points to.
    for (const QFileInfo& left :
         QDir(job.parent).entryInfoList({ job.prefix + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!left.isSymLink() && left.ownerId() == ::getuid())
            QDir(left.absoluteFilePath()).removeRecursively();
    }
    // A fresh folder of our own (mkdtemp makes it exclusively, mode 0700).
    QByteArray pattern = QFile::encodeName(job.parent + u'/' + job.prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return { QString(), job.preparedText.arg(QString::fromLocal8Bit(strerror(errno))) };
    const QString staging = QFile::decodeName(pattern);
    QString problem;
    if (!copyTree(job.install, staging, &problem)) {
        QDir(staging).removeRecursively();
        return { QString(), job.preparedText.arg(problem) };
    }
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    QProcess unpack;
    unpack.start(tar, { QStringLiteral("-x"), QStringLiteral("-f"), job.archive, QStringLiteral("-C"), staging,
                        QStringLiteral("--no-same-owner") });
    const bool unpacked = !tar.isEmpty() && unpack.waitForFinished(300000) && unpack.exitStatus() == QProcess::NormalExit
        && unpack.exitCode() == 0;
    if (unpack.state() != QProcess::NotRunning) {
        unpack.kill();
        unpack.waitForFinished();
    }
    const QFileInfo program(staging + QStringLiteral("/bin/") + job.executable);
    if (!unpacked || !program.isFile() || !program.isExecutable()) {
        QDir(staging).removeRecursively();
        return { QString(), job.unpackedText };
    }
    return { staging, QString() };
}

} // namespace

// ---------------------------------------------------------------------------

UpdateChecker* UpdateChecker::sharedUpdater()
{
    static UpdateChecker* instance = new UpdateChecker;
    return instance;
}

UpdateChecker::UpdateChecker()
{
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, &UpdateChecker::checkForUpdatesInBackground);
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
                const StagingOutcome outcome = staging_->result();
                delete staging_;   // and with it the archive
                staging_ = nullptr;
                if (outcome.path.isEmpty()) {
                    qCWarning(lcUpdate, "the update was not installed: %s", qPrintable(outcome.problem));
                    return;
                }
                stagingPath_ = outcome.path;
                staged_ = stagingItem_;
            }
            if (!stagingPath_.isEmpty()) {
                Error error;
                if (!installStaged(false, &error))
                    qCWarning(lcUpdate, "the update was not installed: %s", qPrintable(error.localizedDescription()));
            }
        });
    }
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
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

void UpdateChecker::setInstallationPath(const QString& path)
{
    installationPath_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// ---- schedule

void UpdateChecker::scheduleNextCheck()
{
    schedule_.stop();
    if (!automaticallyChecksForUpdates() || feedURL().isEmpty())
        return;
    const qint64 interval = updateCheckInterval();
    const double last = defaults()->doubleForKey(UpdateCheckerKey::LastCheckTime);
    const double now = double(QDateTime::currentSecsSinceEpoch());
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

void UpdateChecker::fail(qint64 code, const QString& description, bool show)
{
    const Error error(UpdateErrorDomain, code, { { ErrorKey::LocalizedDescription, description } });
    qCWarning(lcUpdate, "%s", qPrintable(description));
    setInProgress(false);
    scheduleNextCheck();
    if (show) {
        auto* alert = new QMessageBox(QMessageBox::Warning, LocalizedString(QStringLiteral("Update Error!")), description);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setAttribute(Qt::WA_QuitOnClose, false);
        alert->open();
    }
    Q_EMIT updateFailed(error);
}

QUrl UpdateChecker::requestURL()
{
    QUrl url = feedURL();
    QUrlQuery query(url);
    const bool profile = sendsSystemProfile();
    if (profile) {
        query.addQueryItem(QStringLiteral("appName"), applicationName());
        query.addQueryItem(QStringLiteral("appVersion"), currentVersion());
        query.addQueryItem(QStringLiteral("osName"), QSysInfo::productType());
        query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
        query.addQueryItem(QStringLiteral("cpuArch"), QSysInfo::currentCpuArchitecture());
        query.addQueryItem(QStringLiteral("ncpu"), QString::number(QThread::idealThreadCount()));
        query.addQueryItem(QStringLiteral("lang"), QLocale().name().section(u'_', 0, 0));
    }
    if (delegate_) {
        for (const QVariant& record : delegate_->feedParametersForUpdater(this, profile)) {
            const QVariantMap map = record.toMap();
            const QString key = map.value(QStringLiteral("key")).toString();
            if (!key.isEmpty())
                query.addQueryItem(key, map.value(QStringLiteral("value")).toString());
        }
    }
    // "+" would read as a space on the server side.
    QString encoded = query.toString(QUrl::FullyEncoded);
    encoded.replace(u'+', QStringLiteral("%2B"));
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

void UpdateChecker::check(bool userInitiated)
{
    if (inProgress_)
        return;
    if (feedURL().isEmpty() || !feedURL().isValid()) {
        if (userInitiated)
            fail(UpdateErrorCode::NotConfigured, LocalizedString(QStringLiteral("No update feed is configured for this build.")), true);
        return;
    }
    setInProgress(true);
    schedule_.stop();
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(requestURL());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, applicationName() + u'/' + currentVersion());
    request.setTransferTimeout(kTransferTimeout);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { feedArrived(reply, userInitiated); });
}

void UpdateChecker::feedArrived(QNetworkReply* reply, bool userInitiated)
{
    reply->deleteLater();
    defaults()->setDouble(double(QDateTime::currentSecsSinceEpoch()), UpdateCheckerKey::LastCheckTime);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        fail(UpdateErrorCode::FeedUnreadable,
             LocalizedString(QStringLiteral("An error occurred in retrieving update information. Please try again later.")),
             userInitiated);
        return;
    }
    QString problem;
    const QList<AppcastItem> items = parseAppcast(reply->readAll(), &problem);
    if (!problem.isEmpty()) {
        fail(UpdateErrorCode::FeedUnreadable,
             LocalizedString(QStringLiteral("An error occurred while reading the update information.")), userInitiated);
        return;
    }
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : items) {
        if (item.isValid() && (!newest || compareVersions(item.version, newest->version) > 0))
            newest = &item;
    }
    const bool newer = newest && compareVersions(newest->version, currentVersion()) > 0;
    const bool skipped = newer && !userInitiated
        && defaults()->stringForKey(UpdateCheckerKey::SkippedVersion) == newest->version;
    if (!newer || skipped) {
        setInProgress(false);
        scheduleNextCheck();
        if (userInitiated) {
            auto* alert = new QMessageBox(QMessageBox::Information, LocalizedString(QStringLiteral("You’re up to date!")),
                                          LocalizedString(QStringLiteral("%1 %2 is currently the newest version available."))
                                              .arg(applicationName(), currentVersion()));
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->setAttribute(Qt::WA_QuitOnClose, false);
            alert->open();
        }
        Q_EMIT noUpdateFound();
        return;
    }
    if (automaticallyDownloadsUpdates() && !userInitiated)
        download(*newest, false);
    else
        offer(*newest);
}

void UpdateChecker::offer(const AppcastItem& item)
{
    const QString name = applicationName();
    auto* dialog = new QMessageBox(QMessageBox::Information,
                                   LocalizedString(QStringLiteral("Software Update")),
                                   LocalizedString(QStringLiteral("A new version of %1 is available!")).arg(name));
    dialog->setInformativeText(LocalizedString(QStringLiteral("%1 %2 is now available—you have %3. Would you like to download it now?"))
                                   .arg(name, item.displayVersion, currentVersion()));
    // The versions come from the feed: shown as text, never as markup.
    dialog->setTextFormat(Qt::PlainText);
    if (auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (!item.itemDescription.isEmpty())
        dialog->setDetailedText(item.itemDescription);
    QPushButton* install = dialog->addButton(LocalizedString(QStringLiteral("Install Update")), QMessageBox::AcceptRole);
    install->setObjectName(QStringLiteral("installButton"));
    QPushButton* later = dialog->addButton(LocalizedString(QStringLiteral("Remind Me Later")), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterButton"));
    QPushButton* skip = dialog->addButton(LocalizedString(QStringLiteral("Skip This Version")), QMessageBox::DestructiveRole);
    skip->setObjectName(QStringLiteral("skipButton"));
    dialog->setDefaultButton(install);
    dialog->setEscapeButton(later);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);   // answering it never ends the application
    connect(dialog, &QMessageBox::buttonClicked, this, [this, item, install, skip](QAbstractButton* button) {
        if (button == install) {
            download(item, true);
            return;
        }
        if (button == skip)
            defaults()->setString(item.version, UpdateCheckerKey::SkippedVersion);
        setInProgress(false);
        scheduleNextCheck();
    });
    dialog->open();
    Q_EMIT offeringUpdate(dialog, item);
}

void UpdateChecker::download(const AppcastItem& item, bool userInitiated)
{
    if (publicKey().isEmpty()) {
        fail(UpdateErrorCode::NotConfigured,
             LocalizedString(QStringLiteral("This build cannot verify updates, so it cannot install them.")), userInitiated);
        return;
    }
    if (item.signature.isEmpty()) {
        fail(UpdateErrorCode::SignatureInvalid,
             LocalizedString(QStringLiteral("The update is not signed, so it cannot be installed.")), userInitiated);
        return;
    }
    QNetworkRequest request(item.fileURL);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeout);
    auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/pelorin-update-XXXXXX"));
    if (!file->open()) {
        fail(UpdateErrorCode::DownloadFailed, LocalizedString(QStringLiteral("The update could not be saved.")), userInitiated);
        return;
    }
    QNetworkReply* reply = network_->get(request);
    // The archive may not grow past what the feed announced (or, without an
    // announcement, past a sane size): a hostile server could fill the disk.
    const bool announced = item.length > 0;
    const qint64 limit = announced ? item.length : kMaximumArchiveSize;
    const QString tooLarge = announced
        ? LocalizedString(QStringLiteral("The update is larger than announced and was not downloaded."))
        : LocalizedString(QStringLiteral("The update is too large and was not downloaded."));
    // Stops the transfer and drops what arrived.
    auto refuse = [this, reply, file, userInitiated](const QString& text) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        file->remove();
        fail(UpdateErrorCode::DownloadFailed, text, userInitiated);
    };
    // Moves what arrived into the file; false once the transfer was refused.
    auto drain = [reply, file, limit, tooLarge, refuse] {
        const QByteArray chunk = reply->readAll();
        if (file->pos() + chunk.size() > limit) {
            refuse(tooLarge);
            return false;
        }
        if (file->write(chunk) != chunk.size()) {
            refuse(LocalizedString(QStringLiteral("The update could not be saved.")));
            return false;
        }
        return true;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, limit, tooLarge, refuse] {
        bool known = false;
        const qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && size > limit)
            refuse(tooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, userInitiated, file, drain] {
        if (!drain())
            return;
        file->flush();
        archiveArrived(reply, file, item, userInitiated);
    });
}

void UpdateChecker::archiveArrived(QNetworkReply* reply, const std::shared_ptr<QTemporaryFile>& file,
                                   const AppcastItem& item, bool userInitiated)
{
    reply->deleteLater();
    const QString path = file->fileName();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status >= 300) {
        fail(UpdateErrorCode::DownloadFailed, LocalizedString(QStringLiteral("The update could not be downloaded.")), userInitiated);
        return;
    }
    QFile archive(path);
    if (!archive.open(QIODevice::ReadOnly)
        || (item.length > 0 && archive.size() != item.length)) {
        fail(UpdateErrorCode::DownloadFailed,
             LocalizedString(QStringLiteral("The update was not downloaded completely.")), userInitiated);
        return;
    }
    const QByteArray data = archive.readAll();
    archive.close();
    if (!verifySignature(data, item.signature, publicKey())) {
        fail(UpdateErrorCode::SignatureInvalid,
             LocalizedString(QStringLiteral("The update is improperly signed and was not installed.")), userInitiated);
        return;
    }
    stage(file, item, userInitiated);
}

// ---- installing

void UpdateChecker::stage(const std::shared_ptr<QTemporaryFile>& archive, const AppcastItem& item, bool userInitiated)
{
    const QString install = installationPath();
    const QFileInfo installInfo(install);
    const QString parent = installInfo.absolutePath();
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
    if (!isOwnInstallation(install)) {
        fail(UpdateErrorCode::InstallFailed,
             LocalizedString(QStringLiteral("%1 cannot update itself in %2, which it shares with other programs. "
                                            "Please install the new version with your system's software manager."))
                 .arg(applicationName(), install),
             userInitiated);
        return;
    }
    stagingPath_.clear();
    const StagingJob job { install,
                           parent,
                           QStringLiteral(".") + installInfo.fileName() + QStringLiteral(".update-"),
                           archive->fileName(),
                           executableName(),
                           LocalizedString(QStringLiteral("The update could not be prepared: %1.")),
                           LocalizedString(QStringLiteral("The update could not be unpacked.")) };
    // Copying the tree and unpacking take a while: the window stays responsive.
    stagingItem_ = item;
    staging_ = new QFutureWatcher<StagingOutcome>(this);
    // The archive lives until the staging is over.
    connect(staging_, &QFutureWatcherBase::finished, this, [this, archive, item, userInitiated] {
        stagingFinished(item, userInitiated);
    });
    staging_->setFuture(QtConcurrent::run(stageTree<StagingOutcome>, job));
}

void UpdateChecker::stagingFinished(const AppcastItem& item, bool userInitiated)
{
    const StagingOutcome outcome = staging_->result();
    staging_->deleteLater();
    staging_ = nullptr;
    if (outcome.path.isEmpty()) {
        fail(UpdateErrorCode::InstallFailed, outcome.problem, userInitiated);
        return;
    }
    stagingPath_ = outcome.path;
    staged_ = item;
    setInProgress(false);
    Q_EMIT updateStaged(item);
    if (delegate_) {
        QPointer<UpdateChecker> self(this);
        delegate_->updaterWillInstallUpdateOnQuit(this, item, [self] {
            if (!self || self->stagingPath_.isEmpty())
                return;
            Error error;
            if (!self->installStaged(self->relaunch_, &error))
                self->fail(UpdateErrorCode::InstallFailed, error.localizedDescription(), true);
        });
    }
}

bool UpdateChecker::installStaged(bool relaunch, Error* error)
{
    const QString install = installationPath();
    const QString staging = stagingPath_;
    stagingPath_.clear();
    const QByteArray from = QFile::encodeName(staging), to = QFile::encodeName(install);
    // One atomic step: the new tree takes the program's place and the old
    // one moves to the staging path.
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        *error = Error(UpdateErrorDomain, UpdateErrorCode::InstallFailed,
                       { { ErrorKey::LocalizedDescription,
                           LocalizedString(QStringLiteral("The update could not be installed: %1.")).arg(QString::fromLocal8Bit(strerror(code))) } });
        QDir(staging).removeRecursively();
        return false;
    }
    QDir(staging).removeRecursively();
    const AppcastItem installed = staged_;
    Q_EMIT updateInstalled(installed);
    if (relaunch) {
        QProcess::startDetached(install + QStringLiteral("/bin/") + executableName(), QCoreApplication::arguments().mid(1));
        QCoreApplication::quit();
    }
    return true;
}

// ---- appcast, signatures, versions

QList<AppcastItem> UpdateChecker::parseAppcast(const QByteArray& xml, QString* problem)
{
    QList<AppcastItem> items;
    QXmlStreamReader reader(xml);
    bool sawChannel = false;
    AppcastItem* item = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            const bool sparkle = reader.namespaceUri() == kSparkleNamespace;
            if (name == QLatin1String("channel")) {
                sawChannel = true;
            } else if (name == QLatin1String("item") && !sparkle) {
                items.append(AppcastItem());
                item = &items.last();
            } else if (item && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes a = reader.attributes();
                item->fileURL = QUrl(a.value(QStringLiteral("url")).toString());
                bool ok = false;
                const qint64 length = a.value(QStringLiteral("length")).toLongLong(&ok);
                item->length = ok ? length : -1;
                if (const QString v = sparkleAttribute(a, QStringLiteral("version")); !v.isEmpty())
                    item->version = v;
                if (const QString v = sparkleAttribute(a, QStringLiteral("shortVersionString")); !v.isEmpty())
                    item->displayVersion = v;
                item->signature = sparkleAttribute(a, QStringLiteral("edSignature"));
            } else if (item && sparkle && name == QLatin1String("version")) {
                item->version = reader.readElementText().trimmed();
            } else if (item && sparkle && name == QLatin1String("shortVersionString")) {
                item->displayVersion = reader.readElementText().trimmed();
            } else if (item && sparkle && name == QLatin1String("releaseNotesLink")) {
                item->releaseNotesURL = QUrl(reader.readElementText().trimmed());
            } else if (item && !sparkle && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed();
            } else if (item && !sparkle && name == QLatin1String("description")) {
                item->itemDescription = reader.readElementText().trimmed();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item")) {
            item = nullptr;
        }
    }
    if (reader.hasError() || !sawChannel) {
        if (problem)
            *problem = reader.hasError() ? reader.errorString() : QStringLiteral("not an RSS feed");
        return {};
    }
    for (AppcastItem& i : items) {
        if (i.displayVersion.isEmpty())
            i.displayVersion = i.version;
    }
    return items;
}

bool UpdateChecker::verifySignature(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64)
{
    const auto decode = [](const QString& text) {
        return QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto decodedKey = decode(publicKeyBase64);
    const auto decodedSignature = decode(signatureBase64);
    const QByteArray key = decodedKey.decoded, signature = decodedSignature.decoded;
    if (!decodedKey || !decodedSignature || key.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()), 32);
    if (!pkey)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                            reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return ok;
}

int UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    qsizetype suffixA = 0, suffixB = 0;
    const QVersionNumber va = QVersionNumber::fromString(a, &suffixA).normalized();   // "1.0" is "1.0.0"
    const QVersionNumber vb = QVersionNumber::fromString(b, &suffixB).normalized();
    if (const int c = QVersionNumber::compare(va, vb); c != 0)
        return c < 0 ? -1 : 1;
    // "2.0" is newer than "2.0b3".
    const QString ra = a.mid(suffixA), rb = b.mid(suffixB);
    if (ra == rb)
        return 0;
    if (ra.isEmpty())
        return 1;
    if (rb.isEmpty())
        return -1;
    return ra < rb ? -1 : 1;
}

} // namespace platform
