#pragma once
// The software update checker. It reads an appcast (an RSS feed whose items
// carry Sparkle-style enclosures: url, length, sparkle:version,
// sparkle:shortVersionString, sparkle:edSignature) from the build
// configuration's "PLAppcastURL", offers a newer version to the user,
// downloads its archive and installs it only after both the feed's and the
// archive's Ed25519 signatures verify against the build configuration's
// "PLUpdatePublicKey" (base64 of the 32-byte key). The feed (at most 1 MiB)
// and the archive (at most 512 MB, whatever the feed announces) come over
// https; the archive is streamed into a private file without a name and
// verified there. Installing unpacks it (a tar file of the program tree:
// bin/, lib/, share/) over a staging copy of the installed tree beside it
// (".<name>.update-XXXXXX") and swaps the two atomically, once the staged
// tree says it is newer than the running version; a staged update is installed
// when the application quits, or at once through the action the delegate is
// handed. Nothing downloaded runs before its signature has been checked.
// Only a tree of the program's own is updated this way (bin/, lib/ and
// share/pelorin, say under /opt): a program in a prefix it shares with
// other programs (/usr, ~/.local) is left to the system's software manager.
//
// The feed itself (parsing, signatures, versions) is UpdateFeed, the staging
// of the new tree UpdateStaging; this class orchestrates them
// (UpdateChecker.cpp) and shows the dialogs (UpdateChecker+Dialogs.cpp).
#include <QDateTime>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

#include "components/UpdateFeed.h"
#include "components/UpdateStaging.h"
#include "foundation/Error.h"

class QDialog;
class QNetworkAccessManager;
class QNetworkReply;

namespace platform {

namespace UpdateArchive {
class PrivateFile;
}

// The update checker's own settings in the user defaults.
namespace UpdateCheckerKey {
inline const QString AutomaticallyUpdate = QStringLiteral("SUAutomaticallyUpdate");        // bool, default false
inline const QString EnableAutomaticChecks = QStringLiteral("SUEnableAutomaticChecks");    // bool, default true
inline const QString ScheduledCheckInterval = QStringLiteral("SUScheduledCheckInterval");  // seconds, default 86400
inline const QString SendProfileInfo = QStringLiteral("SUSendProfileInfo");                // bool, default false
inline const QString LastCheckTime = QStringLiteral("SULastCheckTime");                    // seconds since 1970
inline const QString SkippedVersion = QStringLiteral("SUSkippedVersion");
// The four settings the user chooses (the first four above).
QStringList userSettingsKeys();
} // namespace UpdateCheckerKey

namespace UpdateErrorCode {
constexpr qint64 FeedUnreadable = 1;
constexpr qint64 DownloadFailed = 2;
constexpr qint64 SignatureInvalid = 3;
constexpr qint64 InstallFailed = 4;
constexpr qint64 NotConfigured = 5;
} // namespace UpdateErrorCode
inline const QString UpdateErrorDomain = QStringLiteral("PLUpdateErrorDomain");

class UpdateChecker;

class UpdateCheckerDelegate {
public:
    virtual ~UpdateCheckerDelegate() = default;
    // Extra query parameters of the feed request: records (QVariantMap)
    // with "key" and "value", or an empty list.
    virtual QVariantList feedParametersForUpdater(UpdateChecker* updater, bool sendingSystemProfile)
    {
        Q_UNUSED(updater); Q_UNUSED(sendingSystemProfile);
        return {};
    }
    // A verified update waits to be installed when the application quits;
    // installNow installs it at once (and starts the new version).
    virtual void updaterWillInstallUpdateOnQuit(UpdateChecker* updater, const AppcastItem& update,
                                                std::function<void()> installNow)
    {
        Q_UNUSED(updater); Q_UNUSED(update); Q_UNUSED(installNow);
    }
};

class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateInProgress READ updateInProgress NOTIFY updateInProgressChanged)
public:
    static UpdateChecker* sharedUpdater();

    void setDelegate(UpdateCheckerDelegate* delegate) { delegate_ = delegate; }   // not owned
    UpdateCheckerDelegate* delegate() const { return delegate_; }

    // A check the user asked for: its outcome is always shown.
    void checkForUpdates(QObject* sender = nullptr);
    // A scheduled check: shows only a newer version.
    void checkForUpdatesInBackground();
    // From the start of a check until its update is staged, refused or declined.
    bool updateInProgress() const { return inProgress_; }

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    qint64 updateCheckInterval() const;   // seconds, at least one hour
    void setUpdateCheckInterval(qint64 seconds);
    bool sendsSystemProfile() const;
    void setSendsSystemProfile(bool on);
    // When the next scheduled check is due (invalid while none is scheduled).
    QDateTime nextScheduledCheck() const;

    // The configuration, from the main bundle unless set.
    QUrl feedURL() const;
    void setFeedURL(const QUrl& url);
    QString publicKey() const;
    void setPublicKey(const QString& base64);
    QString currentVersion() const;   // CFBundleVersion
    void setCurrentVersion(const QString& version);
    // The installed program tree (the folder above bin/).
    QString installationPath() const;
    void setInstallationPath(const QString& path);
    // Whether installing at once starts the new version and quits (default true).
    void setRelaunchesAfterInstall(bool relaunch) { relaunch_ = relaunch; }

    // The feed's pure functions (see UpdateFeed).
    static QList<AppcastItem> parseAppcast(const QByteArray& xml, QString* problem);
    static bool verifySignature(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64);
    // Version order: numeric components compared as numbers.
    static int compareVersions(const QString& a, const QString& b);

Q_SIGNALS:
    void updateInProgressChanged(bool inProgress);
    // A newer version is on screen; the dialog's buttons are named
    // "installButton", "laterButton" and "skipButton".
    void offeringUpdate(QDialog* dialog, const platform::AppcastItem& update);
    void noUpdateFound();
    void updateFailed(const platform::Error& error);
    void updateStaged(const platform::AppcastItem& update);
    void updateInstalled(const platform::AppcastItem& update);

private:
    UpdateChecker();
    void check(bool userInitiated);
    void feedArrived(QNetworkReply* reply, bool userInitiated);
    // The dialogs (UpdateChecker+Dialogs.cpp).
    void offer(const AppcastItem& item);
    void showFailure(const QString& description);
    void showUpToDate();
    static QString applicationName();

    void download(const AppcastItem& item, bool userInitiated);
    void archiveArrived(QNetworkReply* reply, const std::shared_ptr<UpdateArchive::PrivateFile>& archive, const AppcastItem& item,
                        bool userInitiated);
    // Copies the installed tree and unpacks the archive over the copy on a
    // worker thread; the outcome is handled on the main thread.
    void stage(const std::shared_ptr<const UpdateArchive::PrivateFile>& archive, const AppcastItem& item,
               bool userInitiated);
    void stagingFinished(const AppcastItem& item, bool userInitiated);
    bool installStaged(bool relaunch, Error* error);
    void fail(qint64 code, const QString& description, bool show);
    void setInProgress(bool on);
    void scheduleNextCheck();
    QUrl requestURL();

    UpdateCheckerDelegate* delegate_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    QTimer schedule_;
    bool inProgress_ = false;
    bool relaunch_ = true;
    QUrl feedURL_;
    bool feedURLSet_ = false;
    QString publicKey_;
    bool publicKeySet_ = false;
    QString currentVersion_;
    QString installationPath_;
    QString stagingPath_;
    AppcastItem staged_;
    // The staging copy being made (null when none is), with what it yields.
    QFutureWatcher<UpdateStaging::Outcome>* staging_ = nullptr;
    AppcastItem stagingItem_;
};

} // namespace platform
