// What the outside components ask of the application: the photo service's
// credentials, the application's name for desktop notifications, the update
// check's profile parameters and the update waiting to be installed at quit.
#include "PelorinAppDelegate.h"

#include "downloads/PLDownloadController.h"

#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QVariantMap>

using namespace platform;

QString PelorinAppDelegate::applicationNameForDesktopNotifier()
{
    return LocalizedString(QStringLiteral("Pelorin"));
}

QString PelorinAppDelegate::applicationKey() const
{
    // Read from the information property list at each call; nothing is cached in the delegate.
    return Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIKey"));
}

QString PelorinAppDelegate::applicationSharedSecret() const
{
    return Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLFlickrSharedSecret"));
}

QString PelorinAppDelegate::hostname() const
{
    return Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIHost"));
}

QVariantList PelorinAppDelegate::feedParametersForUpdater(UpdateChecker*, bool sendingSystemProfile)
{
    // With profile sending off, no parameters are added and the stored count is not even read.
    if (!sendingSystemProfile)
        return {};
    const qint32 screens = qint32(QGuiApplication::screens().size());
    // The stored integer carries an offset of 243, which is taken off before sending: a stored 250
    // is reported as 7, and 243 as 0.
    const qint32 downloads =
        qint32(UserDefaults::standardUserDefaults()->integerForKey(PLDownloadController::PLUpdateProfileItem) - 243);
    return {
        QVariantMap{{QStringLiteral("key"), QStringLiteral("screens")}, {QStringLiteral("value"), screens}},
        QVariantMap{{QStringLiteral("key"), QStringLiteral("nDC")}, {QStringLiteral("value"), downloads}},
    };
}

void PelorinAppDelegate::updaterWillInstallUpdateOnQuit(UpdateChecker*, const AppcastItem&,
                                                        std::function<void()> installNow)
{
    // The two menu items change places: checking disappears once an update is waiting, and
    // applying it appears. Either item may be missing from the resource, hence the null checks.
    if (checkForUpdatesMenuItem_)
        checkForUpdatesMenuItem_->setVisible(false);
    // Stored before the apply item shows, so that applyUpdate has something to run as soon as the
    // item can be chosen. A later call replaces the earlier callback.
    updateInvocation_ = std::move(installNow);
    if (applyUpdateMenuItem_)
        applyUpdateMenuItem_->setVisible(true);
}
