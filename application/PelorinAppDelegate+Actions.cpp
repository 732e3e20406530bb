// The application-level commands of the menu bar and their validation.
#include "PelorinAppDelegate.h"

#include "search/PLSearchController.h"
#include "downloads/PLDownloadController.h"
#include "preferences/PLFirstRunWindowController.h"
#include "preferences/PLPreferencesController.h"

#include "appkit/Application.h"
#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>

using namespace platform;

void PelorinAppDelegate::openDownloadsWindow(QObject*)
{
    // The controller is made in showMainApplicationWindow; until then the command does nothing.
    if (downloadController_)
        downloadController_->showWindow(this);
}

void PelorinAppDelegate::openPreferencesWindow(QObject*)
{
    // Made on first use and kept, so later calls show the same controller again.
    if (!prefsController_)
        prefsController_ = new PLPreferencesController(this);
    prefsController_->showWindow(this);
}

void PelorinAppDelegate::checkForUpdates(QObject* sender)
{
    if (updater_)
        updater_->checkForUpdates(sender);
}

void PelorinAppDelegate::showFirstRunSheet(QObject*)
{
    if (!firstRunController_)
        firstRunController_ = new PLFirstRunWindowController(this);
    firstRunController_->showWindow(this);
}

void PelorinAppDelegate::applyUpdate(QObject*)
{
    // Empty until updaterWillInstallUpdateOnQuit, or the setter, stores a callback.
    if (updateInvocation_)
        updateInvocation_();
}

bool PelorinAppDelegate::validateMenuItem(QAction* item)
{
    const QString action = NibLoader::actionName(item);
    // Greyed out only while an updater is set and reports an update in progress.
    if (action == QLatin1String("checkForUpdates"))
        return !updater_ || !updater_->updateInProgress();
    // These three commands act on the active window, so without one they are disabled.
    if (action == QLatin1String("performClose") || action == QLatin1String("performMiniaturize")
        || action == QLatin1String("toggleFullScreen"))
        return QApplication::activeWindow() != nullptr;
    return true;
}

void PelorinAppDelegate::terminate(QObject* sender)
{
    Application::terminate(sender);
}

void PelorinAppDelegate::orderFrontStandardAboutPanel(QObject*)
{
    const Bundle& bundle = Bundle::mainBundle();
    const QString name = LocalizedString(QStringLiteral("Pelorin"));
    // The two-argument form of arg fills both places in one pass, so a percent sign in the name is
    // not taken for a place marker.
    const QString text = QStringLiteral("%1 %2").arg(name, bundle.shortVersionString());
    QMessageBox about(QMessageBox::NoIcon, LocalizedString(QStringLiteral("About Pelorin")), text,
                      QMessageBox::Ok, window_);
    about.setTextFormat(Qt::PlainText);
    about.setInformativeText(bundle.stringForInfoDictionaryKey(QStringLiteral("PLCompanyName")));
    // Blocks in a nested event loop until the box is dismissed, which is why it can live on the
    // stack.
    about.exec();
}

void PelorinAppDelegate::performClose(QObject*)
{
    // The active window may be any of the application's windows, not just the search window, and
    // its close handler can still refuse.
    if (QWidget* window = QApplication::activeWindow())
        window->close();
}

void PelorinAppDelegate::performMiniaturize(QObject*)
{
    if (QWidget* window = QApplication::activeWindow())
        window->showMinimized();
}

void PelorinAppDelegate::toggleFullScreen(QObject*)
{
    // The exclusive or flips the full-screen bit alone: a maximized window becomes maximized and
    // full screen, and the next call leaves it maximized.
    if (QWidget* window = QApplication::activeWindow())
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void PelorinAppDelegate::focusSearchField(QObject*)
{
    if (!window_)
        return;
    // Shows the search window if it is hidden; raising and activating follow here because that
    // call leaves a visible window untouched.
    applicationShouldHandleReopen(window_->isVisible());
    window_->raise();
    window_->activateWindow();
    QLineEdit* field = searchController_ ? searchController_->searchField() : nullptr;
    // A field that is not showing is left alone, though the window has still come forward.
    if (field && field->isVisible()) {
        field->setFocus(Qt::ShortcutFocusReason);
        // With the old term selected, typing replaces it.
        field->selectAll();
    }
}
