// Start-up: launch through the crash reporter, the main-window callback with
// the rest of start-up in its fixed order, and reopen.
#include "PelorinAppDelegate.h"

#include "search/PLSearchController.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"

#include "appkit/Alert.h"
#include "foundation/Bookmark.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

using namespace platform;

void PelorinAppDelegate::applicationDidFinishLaunching()
{
    CrashReporter* reporter = CrashReporter::sharedCrashReporter();
    reporter->configureWithIdentifier(Bundle::mainBundle().stringForInfoDictionaryKey(
                                          QStringLiteral("PLCrashReporterIdentifier")),
                                      QStringLiteral("Harkwell LLC"), this);
    reporter->setAskUserDetails(true);
    reporter->start();
    // The rest follows in showMainApplicationWindow.
}

void PelorinAppDelegate::presentFolderError(const Error& error)
{
    Alert::presentError(error);
}

void PelorinAppDelegate::showMainApplicationWindow(CrashReporter*)
{
    if (mainWindowShown_)
        return;
    UserDefaults* defaults = UserDefaults::standardUserDefaults();

    // 1. The folder the user picked for downloads stays reachable for the
    // life of the process.
    if (defaults->stringForKey(PLRDownloadToDiskDestinationPreferenceKey) == PLDownloadToDiskDestinationOtherFolder) {
        const QString folder = Bookmark::resolve(defaults->dataForKey(PLDownloadToDiskDestinationOtherURLKey));
        if (!folder.isEmpty())
            Bookmark::startAccessingSecurityScopedResource(folder);
    }
    // 2-3. The notifier's and the update checker's delegate.
    DesktopNotifier::sharedNotifier()->setDelegate(this);
    updater_ = UpdateChecker::sharedUpdater();
    updater_->setDelegate(this);
    // 4. The Window menu lists the other windows only.
    if (window_)
        window_->setProperty("excludedFromWindowsMenu", true);
    // 5. The one downloads controller.
    if (!downloadController_)
        downloadController_ = new PLDownloadController(this);
    // 6-7. The photo cache starts empty; it is made again when it was there.
    const PLFolderErrorHandler errorHandler = &PelorinAppDelegate::presentFolderError;
    const QString caches = PLFolderUtilities::userCachesFolder();
    if (!caches.isEmpty() && (QFileInfo::exists(caches) || QFileInfo(caches).isSymLink())) {
        deletePhotoCache();
        PLFolderUtilities::createWritableDirectoryAtPathIfRequired(caches, errorHandler);
    }
    // 8. The application's data folder.
    PLFolderUtilities::createWritableDirectoryAtPathIfRequired(PLFolderUtilities::userApplicationSupportFolder(),
                                                               errorHandler);
    // 9. Search terms handed in from outside go to the search window.
    servicesProvider_ = searchController_;
    // 10. The search window comes to the front, with nothing focused, where
    // it stood at the last run.
    if (window_) {
        if (QWidget* focus = window_->focusWidget())
            focus->clearFocus();
        restoreWindowFrame();
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    // 11-12. The welcome window on the first start, or at every start when
    // asked for, on a later turn of the event loop.
    if (!defaults->boolForKey(PLHasShownWelcomeScreenOnce) || defaults->boolForKey(PLShowWelcomeScreenAtStartup))
        QTimer::singleShot(0, this, [this] { showFirstRunSheet(nullptr); });
    defaults->setBool(true, PLHasShownWelcomeScreenOnce);

    mainWindowShown_ = true;
    Q_EMIT mainWindowShown();
}

bool PelorinAppDelegate::applicationShouldHandleReopen(bool)
{
    QWidget* searchWindow = searchController_ ? searchController_->window() : window_.data();
    if (searchWindow && !searchWindow->isVisible()) {
        // The window controller's showWindow when it has one, else the window.
        if (!searchController_
            || !QMetaObject::invokeMethod(searchController_, "showWindow", Qt::DirectConnection,
                                          Q_ARG(QObject*, this))) {
            searchWindow->show();
            searchWindow->raise();
            searchWindow->activateWindow();
        }
    }
    return true;
}

void PelorinAppDelegate::reopenFromOutside()
{
    // Before the crash reporter lets the main window show, the window comes
    // up on its own a moment later.
    if (!mainWindowShown_)
        return;
    applicationShouldHandleReopen(window_ && window_->isVisible());
    if (window_) {
        if (window_->isMinimized())
            window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
}
