#pragma once
// The application delegate. The program's entry makes it before the main
// interface resource loads; it holds the search window, its controller and
// the one downloads controller, and it runs start-up, reopening and quit:
//
//   - the class-level preparation (count texts, registered settings, the
//     update checker's settings reset) before any interface resource loads;
//   - launch through the crash reporter, and the rest of start-up in the
//     crash reporter's main-window callback, in a fixed order;
//   - reopen (a second start of the program, or the desktop activating it)
//     shows the search window again; quit asks the downloads controller
//     first and deletes the photo cache on the way out; the search window's
//     size and place are kept between runs;
//   - the application-level commands of the menu bar: the downloads,
//     preferences and welcome windows, update checks, help and web pages;
//   - the answers the outside components ask of it: the photo service's
//     credentials, the application's name, the update check's parameters.
//
// The implementation is split by concern:
//   PelorinAppDelegate.cpp              class preparation, accessors
//   PelorinAppDelegate+Startup.cpp      launch, the main-window callback, reopen
//   PelorinAppDelegate+Quit.cpp         should/will terminate, the window's frame
//   PelorinAppDelegate+Actions.cpp      window commands and menu validation
//   PelorinAppDelegate+Components.cpp   crash reporter, update checker, notifier,
//                                       credentials
//   PelorinAppDelegate+Links.cpp        the help book and the web pages
// Everything runs on the main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>

#include "components/CrashReporter.h"
#include "components/DesktopNotifier.h"
#include "components/UpdateChecker.h"
#include "foundation/Error.h"

class QAction;
class QMainWindow;
class PLDownloadController;
class PLFirstRunWindowController;
class PLPreferencesController;
class PLSearchController;

class PelorinAppDelegate : public QObject,
                           public platform::CrashReporterDelegate,
                           public platform::DesktopNotifierDelegate,
                           public platform::UpdateCheckerDelegate {
    Q_OBJECT
public:
    explicit PelorinAppDelegate(QObject* parent = nullptr);
    ~PelorinAppDelegate() override;

    // Registers what the interface resources rely on (value transformers,
    // registered settings, the grid's widget classes) and resets the update
    // checker's own settings. Runs once, before the main interface loads.
    static void prepareClass();

    // Settings keys of this class.
    static inline const QString PLShowWelcomeScreenAtStartup = QStringLiteral("PLShowWelcomeScreenAtStartup");
    static inline const QString PLHasShownWelcomeScreenOnce = QStringLiteral("PLHasShownWelcomeScreenOnce");
    // The search window's frame, kept between runs.
    static inline const QString PLSearchWindowFrameKey = QStringLiteral("PLSearchWindowFrame");

    // --- Start-up (PelorinAppDelegate+Startup.cpp) ---------------------------
    Q_INVOKABLE void applicationDidFinishLaunching();
    // CrashReporterDelegate: the rest of start-up, once per launch.
    void showMainApplicationWindow(platform::CrashReporter* crashReporter) override;
    // Shows the search window again when it is not visible; always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // A second start of the program or the desktop's activation: reopen, and
    // bring the search window to the front.
    void reopenFromOutside();
    // True once the main-window callback has run.
    bool hasShownMainWindow() const { return mainWindowShown_; }
    // Where search terms handed in from outside (the "search" action of the
    // session bus) go: the search window's controller, from start-up on.
    QObject* servicesProvider() const { return servicesProvider_; }

    // --- Quit (PelorinAppDelegate+Quit.cpp) -----------------------------------
    // platform::Application::TerminateReply
    Q_INVOKABLE int applicationShouldTerminate();
    Q_INVOKABLE void applicationWillTerminate();
    // Closing (or putting away) the last open window quits through
    // applicationShouldTerminate, as a single-window program does here;
    // with downloads running the question comes first, on the downloads
    // window. Watches every window of the application from now on.
    void quitWhenTheLastWindowCloses();
    // Whether any window of the application is open now (windows and
    // dialogs; menus, tool tips and the like do not count).
    static bool hasOpenWindows();
    // Puts the search window back where it stood at the last run, and keeps
    // its frame whenever it is put away.
    void restoreWindowFrame();
    void saveWindowFrame() const;
    // Makes a window that is larger than the free area of its screen (a
    // small or scaled screen, or one smaller than where the frame was kept)
    // fit it, title bar included, and moves it fully onto it; never below
    // the window's minimum size.
    static void fitWindowOnScreen(QWidget* window);

    // --- Window commands (PelorinAppDelegate+Actions.cpp) -------------------
    Q_INVOKABLE bool validateMenuItem(QAction* item);

    // --- Outside components (PelorinAppDelegate+Components.cpp) -------------
    QString applicationNameForDesktopNotifier() override;
    Q_INVOKABLE QString applicationKey() const;
    Q_INVOKABLE QString applicationSharedSecret() const;
    Q_INVOKABLE QString hostname() const;
    QVariantList feedParametersForUpdater(platform::UpdateChecker* updater, bool sendingSystemProfile) override;
    void updaterWillInstallUpdateOnQuit(platform::UpdateChecker* updater, const platform::AppcastItem& update,
                                        std::function<void()> installNow) override;

    // --- Fields, in declared order, with their accessors ----------------------
    PLPreferencesController* prefsController() const;
    void setPrefsController(PLPreferencesController* controller);
    PLFirstRunWindowController* firstRunController() const;
    void setFirstRunController(PLFirstRunWindowController* controller);
    QAction* checkForUpdatesMenuItem() const;
    void setCheckForUpdatesMenuItem(QAction* item);
    QAction* applyUpdateMenuItem() const;
    void setApplyUpdateMenuItem(QAction* item);
    std::function<void()> updateInvocation() const;
    void setUpdateInvocation(std::function<void()> invocation);
    QMainWindow* window() const;
    void setWindow(QMainWindow* window);
    Q_INVOKABLE PLDownloadController* downloadController() const;
    void setDownloadController(PLDownloadController* controller);
    PLSearchController* searchController() const;
    void setSearchController(PLSearchController* controller);
    platform::UpdateChecker* updater() const;
    void setUpdater(platform::UpdateChecker* updater);

    // What start-up shows folder errors with (the standard error
    // presentation, waiting for the user).
    static void presentFolderError(const platform::Error& error);

public Q_SLOTS:
    // Window commands (PelorinAppDelegate+Actions.cpp).
    void openDownloadsWindow(QObject* sender);
    void openPreferencesWindow(QObject* sender);
    void checkForUpdates(QObject* sender);
    void showFirstRunSheet(QObject* sender);
    void applyUpdate(QObject* sender);
    void terminate(QObject* sender);
    void orderFrontStandardAboutPanel(QObject* sender);
    void performClose(QObject* sender);
    void performMiniaturize(QObject* sender);
    void toggleFullScreen(QObject* sender);
    // Edit > Find when the search window's controller does not answer it:
    // the search window comes to the front with its search field focused.
    void focusSearchField(QObject* sender);

    // Help and web pages (PelorinAppDelegate+Links.cpp).
    void openGetSatisfaction(QObject* sender);
    void openVideoTutorials(QObject* sender);
    void showReleaseNotes(QObject* sender);
    // Help > Pelorin Help: the help book's first page.
    void showHelp(QObject* sender);
    void openMailSignup(QObject* sender);
    void openAppReview(QObject* sender);
    void openTwitter(QObject* sender);
    void openFacebook(QObject* sender);
    void openBetaProgram(QObject* sender);

Q_SIGNALS:
    // The main-window callback has run (tests, tools).
    void mainWindowShown();
    // The application quits now: told first thing in applicationWillTerminate.
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file and anchor of the help book's page, as a URL (the first page
    // for no anchor); empty when the book has no such page.
    static QUrl helpBookURL(const QString& anchor);
    static void openHelpBook(const QString& anchor);
    static bool openConfiguredPage(const QString& infoKey, const QString& suffix = QString());
    static void deletePhotoCache();

    // Fields of the data model, in declared order.
    QPointer<PLPreferencesController> prefsController_;
    QPointer<PLFirstRunWindowController> firstRunController_;
    QPointer<QAction> checkForUpdatesMenuItem_;
    QPointer<QAction> applyUpdateMenuItem_;
    std::function<void()> updateInvocation_;
    QPointer<QMainWindow> window_;
    QPointer<PLDownloadController> downloadController_;
    QPointer<PLSearchController> searchController_;
    QPointer<platform::UpdateChecker> updater_;

    QPointer<QObject> servicesProvider_;
    bool mainWindowShown_ = false;
    bool watchingWindows_ = false;
    bool windowCheckQueued_ = false;
};
