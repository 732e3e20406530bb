#include "PelorinAppDelegate.h"

#include "preferences/PLPluralisingValueTransformer.h"
#include "grid/PLImageBrowserView.h"
#include "preferences/PLFirstRunWindowController.h"
#include "preferences/PLPreferencesController.h"
#include "search/PLSearchController.h"
#include "downloads/PLDownloadController.h"

#include "components/UpdateChecker.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcApp, "pelorin.app")
} // namespace

using namespace platform;

namespace {

// Whether the configured photo service ("PLFlickrAPIHost", a host that may
// carry a scheme and port) is on this machine: the bundled sample photo
// service, which the window's title then names.
bool usesSamplePhotoService()
{
    const QString host = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIHost"));
    const QUrl url = QUrl(host.contains(QLatin1String("://")) ? host : QStringLiteral("http://") + host);
    const QString name = url.host();
    return name == QLatin1String("localhost") || QHostAddress(name).isLoopback();
}

} // namespace

PelorinAppDelegate::PelorinAppDelegate(QObject* parent) : QObject(parent)
{
    prepareClass();
}

PelorinAppDelegate::~PelorinAppDelegate()
{
    // The outside components outlive the delegate.
    if (DesktopNotifier::sharedNotifier()->delegate() == this)
        DesktopNotifier::sharedNotifier()->setDelegate(nullptr);
    if (UpdateChecker::sharedUpdater()->delegate() == this)
        UpdateChecker::sharedUpdater()->setDelegate(nullptr);
    if (CrashReporter::sharedCrashReporter()->delegate() == this)
        CrashReporter::sharedCrashReporter()->configureWithIdentifier(
            CrashReporter::sharedCrashReporter()->identifier(), CrashReporter::sharedCrashReporter()->companyName(),
            nullptr);
}

void PelorinAppDelegate::prepareClass()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // 1-2. The count texts that the interface resources' bindings name.
    PLPluralisingValueTransformer::registerNamedTransformers();
    // The grid's classes, which the main interface resource names.
    PLImageBrowserView::registerWithNibLoader();
    // 3. The registered settings.
    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    const QString path = Bundle::mainBundle().pathForResource(QStringLiteral("PelorinDefaults"), QStringLiteral("plist"));
    if (!defaults->registerDefaultsFromPropertyList(path))
        qCWarning(lcApp).noquote() << "Cannot register the settings' default values from" << path;
    // 4. The update checker's registered or built-in values apply at every
    // start, whatever the user chose last time.
    const QStringList updaterKeys = UpdateCheckerKey::userSettingsKeys();
    for (const QString& key : updaterKeys)
        defaults->removeObjectForKey(key);
}

void PelorinAppDelegate::setWindow(QMainWindow* window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (!window_)
        return;
    // The frame is kept whenever the window is put away (eventFilter).
    window_->installEventFilter(this);
    // "sample photo service — Pelorin": the display name closes the title.
    if (usesSamplePhotoService())
        window_->setWindowTitle(LocalizedString(QStringLiteral("sample photo service")) + QStringLiteral(" \u2014 ")
                                + QGuiApplication::applicationDisplayName());
}

PLPreferencesController* PelorinAppDelegate::prefsController() const
{
    return prefsController_;
}

void PelorinAppDelegate::setPrefsController(PLPreferencesController* controller)
{
    prefsController_ = controller;
}

PLFirstRunWindowController* PelorinAppDelegate::firstRunController() const
{
    return firstRunController_;
}

void PelorinAppDelegate::setFirstRunController(PLFirstRunWindowController* controller)
{
    firstRunController_ = controller;
}

QAction* PelorinAppDelegate::checkForUpdatesMenuItem() const
{
    return checkForUpdatesMenuItem_;
}

void PelorinAppDelegate::setCheckForUpdatesMenuItem(QAction* item)
{
    checkForUpdatesMenuItem_ = item;
}

QAction* PelorinAppDelegate::applyUpdateMenuItem() const
{
    return applyUpdateMenuItem_;
}

void PelorinAppDelegate::setApplyUpdateMenuItem(QAction* item)
{
    applyUpdateMenuItem_ = item;
}

std::function<void()> PelorinAppDelegate::updateInvocation() const
{
    return updateInvocation_;
}

void PelorinAppDelegate::setUpdateInvocation(std::function<void()> invocation)
{
    updateInvocation_ = std::move(invocation);
}

QMainWindow* PelorinAppDelegate::window() const
{
    return window_;
}

PLDownloadController* PelorinAppDelegate::downloadController() const
{
    return downloadController_;
}

void PelorinAppDelegate::setDownloadController(PLDownloadController* controller)
{
    downloadController_ = controller;
}

PLSearchController* PelorinAppDelegate::searchController() const
{
    return searchController_;
}

void PelorinAppDelegate::setSearchController(PLSearchController* controller)
{
    searchController_ = controller;
}

platform::UpdateChecker* PelorinAppDelegate::updater() const
{
    return updater_;
}

void PelorinAppDelegate::setUpdater(platform::UpdateChecker* updater)
{
    updater_ = updater;
}
