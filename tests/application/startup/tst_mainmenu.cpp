// The main interface resource as the program loads it: the search window (an
// MVMainWindow with toolbar, scope bar and grid) with its two controllers,
// and the menu bar with every command wired; and the application delegate's
// answers to the menus and the outside components.
#include "MainInterface.h"
#include "PelorinAppDelegate.h"
#include "search/PLScopeBarController.h"
#include "search/PLSearchController.h"

#include "support/FakeTools.h"
#include "support/PrivateDisplay.h"

#include "appkit/NibLoader.h"
#include "appkit/SearchField.h"
#include "appkit/ValueTransformer.h"
#include "components/ScopeBar.h"
#include "components/UpdateChecker.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "framework/MVMainWindow.h"
#include "grid/PLImageBrowserView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWidgetAction>

using namespace platform;

namespace {

// Commands whose slots the search window's controller gains with the
// commands of the later work (preview, downloads, copy and open, menus,
// inspector). Their items are in place and disabled until then; any other
// action that nothing answers is a wiring fault (a misspelt name, say).
const QStringList commandsStillToCome{
    "downloadSelectedPhotos", "downloadSelectedPhotosToKeynote", "downloadSelectedPhotoToDesktopPicture",
    "toggleTooltips", "setTextSearchScopeFromMenu", "toggleDownloadableOnly", "setBrowserItemTitleField",
    "setBrowserItemSubtitleField", "quickLookSelectedPhotos", "copyFlickrURLForSelectedPhotos",
    "copyHTMLBlockForSelectedPhotos", "openSelectedPhotosOnFlickr", "openOwnersPhotostreamOnFlickr",
};

// Filled while collectWarnings is installed, which is just during the load in initTestCase, and
// read much later by everyCommandIsWired. It stands at namespace scope because a Qt message
// handler is a plain function and can't carry a pointer to the test object.
QStringList warnings;
// Keeps warnings and critical messages and drops debug and info ones. Nothing is passed on to the
// previous handler, so what the load reports is not printed; it surfaces only through the checks
// in everyCommandIsWired.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
}

} // namespace

// All cases share one delegate and one loaded window, and QtTest runs them in the order they are
// declared. A case that changes visibility, the updater, the defaults or the bundle path therefore
// puts them back itself, since no init() rebuilds the window between cases.
class TestMainMenu : public QObject {
    Q_OBJECT

    std::unique_ptr<PelorinAppDelegate> delegate;
    // The test owns the window and deletes it in cleanupTestCase; the controllers are reached
    // through this struct and are not deleted here.
    MainInterface main;

    // Looks the action up by object name anywhere below the window. An unknown name gives null, so
    // a case that takes names from a list checks the result before using it.
    QAction* item(const QString& name) const { return main.window->findChild<QAction*>(name); }

private Q_SLOTS:
    // A failure here keeps QtTest from running any of the cases, so they may all take main.window
    // as non-null.
    void initTestCase()
    {
        delegate = std::make_unique<PelorinAppDelegate>();
        // Registered before the load, so that the delegate is already known as a responder while
        // the resource's actions are being resolved. Otherwise its commands could be reported as
        // unanswered.
        NibLoader::setApplicationDelegate(delegate.get());
        warnings.clear();
        // The handler is swapped around the load alone. It is put back before the check below, so
        // that a failure and all later messages are reported in the usual way.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        main = MainInterface::load(delegate.get());
        qInstallMessageHandler(previous);
        QVERIFY2(main.window, qPrintable(main.errors.join(u'\n')));
    }

    // The window goes first, while the delegate it was loaded with still exists. The registration
    // is cleared before the delegate is destroyed, so the loader isn't left with a dangling
    // pointer. If the load failed, the window is null and deleting it does nothing.
    void cleanupTestCase()
    {
        delete main.window;
        NibLoader::setApplicationDelegate(nullptr);
        delegate.reset();
    }

    // This case registers nothing itself: the two transformers must already be found by name once
    // initTestCase has made the delegate. The counts 3 and 1 cover a plural and a singular text.
    void delegateRegistersTheCountTexts()
    {
        const auto downloads = ValueTransformer::valueTransformerForName(QStringLiteral("PLDownloadPluraliser"));
        const auto photos = ValueTransformer::valueTransformerForName(QStringLiteral("PLPhotoPluraliser"));
        QVERIFY(downloads && photos);
        QCOMPARE(downloads->transformedValue(3).toString(), QStringLiteral("3 Downloads"));
        QCOMPARE(photos->transformedValue(1).toString(), QStringLiteral("1 Photo"));
    }

    // Follows the same few objects along several routes (loader, delegate, controller, widget
    // tree) and compares pointers, so a second instance made by mistake would fail even if it
    // looked the same.
    void theSearchWindowAndItsControllers()
    {
        QVERIFY(qobject_cast<MVMainWindow*>(main.window));
        QCOMPARE(main.window->windowTitle(), QStringLiteral("Pelorin"));
        QCOMPARE(delegate->window(), main.window);
        QCOMPARE(delegate->searchController(), main.searchController);
        QCOMPARE(NibLoader::windowController(main.window), main.searchController);
        QCOMPARE(main.searchController->window(), main.window);
        QCOMPARE(main.searchController->scopeBarController(), main.scopeBarController);

        // The scope bar stands above the grid, which is its own scroll view.
        auto* grid = qobject_cast<PLImageBrowserView*>(main.searchController->imageBrowser());
        QVERIFY(grid);
        auto* scopeBar = main.window->findChild<ScopeBar*>(QStringLiteral("scopeBar"));
        QVERIFY(scopeBar);
        // The scope bar and the grid are siblings, and their common parent is the window's central
        // widget. Together the two comparisons fix the layout's nesting, though not the order of
        // the two within it.
        QCOMPARE(scopeBar->parentWidget(), grid->parentWidget());
        QCOMPARE(main.window->centralWidget(), grid->parentWidget());
        QCOMPARE(scopeBar->numberOfGroups(), 3);
        QCOMPARE(main.searchController->searchScrollView(), grid);
        QVERIFY(grid->postsBoundsChangedNotifications());

        // The grid's contextual menu is the photo commands.
        QMenu* contextual = main.searchController->browserContextualMenu();
        QVERIFY(contextual);
        QVERIFY(contextual->actions().contains(item(QStringLiteral("actionDownload"))));
        QVERIFY(contextual->actions().contains(item(QStringLiteral("actionCopyURLs"))));
        QVERIFY(main.searchController->browserTitleSubmenu());
        QVERIFY(main.searchController->browserSubtitleSubmenu());
    }

    void theToolbar()
    {
        auto* toolbar = main.window->findChild<QToolBar*>(QStringLiteral("toolbar"));
        QVERIFY(toolbar);
        QStringList identifiers;
        const auto items = toolbar->actions();
        // The identifier is a dynamic property. An action without one adds an empty string, which
        // does not disturb the two lookups below.
        for (QAction* action : items)
            identifiers << action->property("identifier").toString();
        QVERIFY(identifiers.contains(QStringLiteral("PLSearchToolbarItem")));
        QVERIFY(identifiers.contains(QStringLiteral("PLLoadMoreToolbarItem")));

        // The search field is the toolbar item, with its recent searches.
        auto* searchItem = qobject_cast<QWidgetAction*>(main.searchController->searchToolbarItem());
        QVERIFY(searchItem);
        QVERIFY(toolbar->actions().contains(searchItem));
        auto* field = qobject_cast<SearchField*>(main.searchController->searchField());
        QVERIFY(field);
        QCOMPARE(searchItem->defaultWidget(), field);
        QCOMPARE(NibLoader::actionName(field), QStringLiteral("performSearch"));
        // Actions without a target go to the active window's controller.
        main.window->show();
        // Activation is asynchronous, so the test waits for it before asking for a target. The
        // target lookups below, for the field and for the load-more item, both depend on this
        // window being active.
        QApplication::setActiveWindow(main.window);
        QTRY_COMPARE(QApplication::activeWindow(), main.window);
        QCOMPARE(NibLoader::targetForAction(field), main.searchController);
        QCOMPARE(field->recentsAutosaveName(), QStringLiteral("PLSearchField"));

        QAction* loadMore = main.window->findChild<QAction*>(QStringLiteral("loadMoreToolbarItem"));
        QVERIFY(loadMore);
        QCOMPARE(NibLoader::actionName(loadMore), QStringLiteral("bumpCurrentSearchLimitAndRefreshSearch"));
        QCOMPARE(NibLoader::targetForAction(loadMore), main.searchController);

        // The progress indication shows exactly while a request runs.
        QAction* spinner = main.window->findChild<QAction*>(QStringLiteral("spinnerToolbarItem"));
        QVERIFY(spinner);
        QVERIFY(!spinner->isVisible());
        // Driven through the controller's flag, without a real request. It ends at false, so later
        // cases find the controller idle.
        main.searchController->setSearchInProgress(true);
        QVERIFY(spinner->isVisible());
        main.searchController->setSearchInProgress(false);
        QVERIFY(!spinner->isVisible());
    }

    // Activates the window again rather than relying on theToolbar, so the case also works when it
    // is run alone.
    void findFocusesTheSearchField()
    {
        main.window->show();
        QApplication::setActiveWindow(main.window);
        QTRY_COMPARE(QApplication::activeWindow(), main.window);
        // Focus is moved to the grid first and checked to be away from the field; otherwise the
        // final focus check could pass without the command doing anything.
        main.searchController->imageBrowser()->setFocus();
        QLineEdit* field = main.searchController->searchField();
        // The field needs some text, because the command must also select what is there: an empty
        // field would leave nothing for selectedText() to show.
        field->setText(QStringLiteral("harbour"));
        QVERIFY(!field->hasFocus());
        item(QStringLiteral("actionFind"))->trigger();
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->selectedText(), QStringLiteral("harbour"));
        field->clear();
    }

    // Works in two halves: the warnings gathered during the load show which actions found no
    // responder, then the delegate's own commands are looked up one by one.
    void everyCommandIsWired()
    {
        QStringList titles;
        const auto menus = main.window->menuBar()->actions();
        for (QAction* menu : menus)
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"Pelorin", "File", "Edit", "View", "Photo", "Window", "Help"}));

        // Nothing but the commands still to come lacks a responder.
        QStringList unanswered;
        // Every warning from the load must be of the unanswered-action kind. Any other message
        // fails the case with its own text, so the load as a whole has to be quiet.
        for (const QString& warning : std::as_const(warnings)) {
            const qsizetype at = warning.indexOf(QLatin1String("no known responder answers action \""));
            QVERIFY2(at >= 0, qPrintable(warning));
            // Cuts away everything before the known phrase, then takes the text between the first
            // two quotes. For a warning ending in answers action "toggleTooltips" this gives
            // toggleTooltips. Without the cut, a quote earlier in the message would shift the
            // fields.
            unanswered << warning.mid(at).section(QLatin1Char('"'), 1, 1);
        }
        // Checks one direction only: an unanswered action must be listed, but a listed command
        // that has since gained a responder does not fail here. Its entry has to be removed by
        // hand.
        for (const QString& action : std::as_const(unanswered))
            QVERIFY2(commandsStillToCome.contains(action), qPrintable(action));

        // The delegate's commands reach it; the search window's reach its
        // controller while it is active.
        for (const char* name : {"actionQuit", "actionAbout", "actionPreferences", "actionDownloads", "actionWelcome",
                                 "checkForUpdatesMenuItem", "applyUpdateMenuItem", "actionHelp", "actionReleaseNotes",
                                 "actionSupport", "actionVideoTutorials", "actionMailSignup", "actionAppReview",
                                 "actionTwitter", "actionFacebook", "actionBetaProgram"}) {
            QAction* action = item(QString::fromLatin1(name));
            QVERIFY2(action, name);
            // A plain comparison with a message instead of QCOMPARE, so that a failure in the loop
            // names the action concerned.
            QVERIFY2(NibLoader::targetForAction(action) == delegate.get(), name);
        }
    }

    // Column names and types must match the QFETCH lines in shortcutsAndTags. A row's first value
    // is the action's object name and its second the name of the slot it calls; the two often
    // differ, as with actionQuit and terminate.
    void shortcutsAndTags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<int>("tag");
        QTest::newRow("quit") << "actionQuit" << "terminate" << "Ctrl+Q" << 0;
        QTest::newRow("close") << "actionClose" << "performClose" << "Ctrl+W" << 0;
        QTest::newRow("find") << "actionFind" << "focusSearchField" << "Ctrl+F" << 0;
        QTest::newRow("preferences") << "actionPreferences" << "openPreferencesWindow" << "Ctrl+," << 0;
        QTest::newRow("help") << "actionHelp" << "showHelp" << "F1" << 0;
        QTest::newRow("downloads") << "actionDownloads" << "openDownloadsWindow" << "Ctrl+J" << 0;
        QTest::newRow("load more") << "actionLoadMore" << "bumpCurrentSearchLimitAndRefreshSearch" << "Ctrl+L" << 0;
        QTest::newRow("download") << "actionDownload" << "downloadSelectedPhotos" << "Ctrl+D" << 1000;
        QTest::newRow("keynote") << "actionDownloadToKeynote" << "downloadSelectedPhotosToKeynote" << "" << 1001;
        QTest::newRow("desktop picture") << "actionSetDesktopPicture" << "downloadSelectedPhotoToDesktopPicture" << ""
                                         << 1002;
        QTest::newRow("copy URLs") << "actionCopyURLs" << "copyFlickrURLForSelectedPhotos" << "Ctrl+Shift+C" << 1003;
        QTest::newRow("quick look") << "actionQuickLook" << "quickLookSelectedPhotos" << "" << 1004;
        QTest::newRow("copy HTML") << "actionCopyHTML" << "copyHTMLBlockForSelectedPhotos" << "Ctrl+Alt+C" << 1005;
        QTest::newRow("downloadable only") << "actionDownloadableOnly" << "toggleDownloadableOnly" << "" << 1006;
        QTest::newRow("photo page") << "actionOpenOnFlickr" << "openSelectedPhotosOnFlickr" << "" << 1007;
        QTest::newRow("text scope") << "actionSearchText" << "setTextSearchScopeFromMenu" << "" << 8080;
        QTest::newRow("tags scope") << "actionSearchTags" << "setTextSearchScopeFromMenu" << "" << 8081;
    }

    // Reads the action name as stored on the item, whether or not anything answers it. Commands
    // that have no responder yet, such as downloadSelectedPhotos, are therefore checked for
    // spelling here too.
    void shortcutsAndTags()
    {
        QFETCH(QString, name);
        QFETCH(QString, action);
        QFETCH(QString, shortcut);
        QFETCH(int, tag);
        QAction* menuItem = item(name);
        QVERIFY(menuItem);
        QCOMPARE(NibLoader::actionName(menuItem), action);
        QCOMPARE(menuItem->shortcut(), QKeySequence(shortcut));
        QCOMPARE(NibLoader::tag(menuItem), tag);
    }

    // The tags are compared in menu order, so an item's position equals its tag.
    void titleAndSubtitleItemsCarryTheDataFields()
    {
        for (QMenu* menu : {main.searchController->browserTitleSubmenu(), main.searchController->browserSubtitleSubmenu()}) {
            QList<int> tags;
            const auto items = menu->actions();
            for (QAction* action : items)
                tags << NibLoader::tag(action);
            QCOMPARE(tags, (QList<int>{0, 1, 2, 3, 4, 5}));
        }
        // The stored fields are ticked when the window wakes.
        const qint64 title = UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLBrowserItemTitleDataField"));
        // Uses the stored field number directly as an index, which works because the loop above
        // has shown that positions and tags agree. The value must lie between 0 and 5, as at()
        // does no range handling.
        QVERIFY(main.searchController->browserTitleSubmenu()->actions().at(int(title))->isChecked());
    }

    // Plays an update's whole course on the shared menu: at first only the check item shows, then
    // a waiting update swaps the two items, and choosing the apply item runs the handler.
    void updateItems()
    {
        QAction* check = item(QStringLiteral("checkForUpdatesMenuItem"));
        QAction* apply = item(QStringLiteral("applyUpdateMenuItem"));
        QCOMPARE(delegate->checkForUpdatesMenuItem(), check);
        QCOMPARE(delegate->applyUpdateMenuItem(), apply);
        QVERIFY(check->isVisible());
        QVERIFY(!apply->isVisible());

        // Before any update waits, applying does nothing.
        delegate->applyUpdate(nullptr);

        int installed = 0;
        // The callback is handed over here but must not run yet. Triggering the menu item below
        // runs it through the delegate, which takes the count from 0 to exactly 1.
        delegate->updaterWillInstallUpdateOnQuit(UpdateChecker::sharedUpdater(), AppcastItem(), [&] { ++installed; });
        QVERIFY(!check->isVisible());
        QVERIFY(apply->isVisible());
        QVERIFY(NibLoader::targetForAction(apply) == delegate.get());
        apply->trigger();
        QCOMPARE(installed, 1);
        // Restores by hand the visibility found at the start, as the window is shared with the
        // cases that follow.
        check->setVisible(true);
        apply->setVisible(false);
    }

    void checkForUpdatesIsDisabledWhileAnUpdateIsInProgress()
    {
        // A feed that never answers keeps the check in progress.
        QTcpServer silent;
        // The system picks a free port, which the feed address then uses. Connections are taken
        // but no byte is sent back, so the HTTPS handshake can't complete and the check stays
        // pending.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        UpdateChecker* updater = UpdateChecker::sharedUpdater();
        updater->setFeedURL(QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(silent.serverPort())));
        updater->setPublicKey(QString::fromLatin1(QByteArray(32, '\x01').toBase64()));
        delegate->setUpdater(updater);
        QAction* check = item(QStringLiteral("checkForUpdatesMenuItem"));
        // The item is first seen to be enabled with the updater in place, so the later refusal can
        // only come from the check that has been started.
        QVERIFY(delegate->validateMenuItem(check));
        updater->checkForUpdatesInBackground();
        QTRY_VERIFY(updater->updateInProgress());
        QVERIFY(!delegate->validateMenuItem(check));
        // Other items are not affected.
        QVERIFY(delegate->validateMenuItem(item(QStringLiteral("actionPreferences"))));
        QVERIFY(delegate->validateMenuItem(item(QStringLiteral("actionDownloads"))));
        // Detaches the shared updater from the delegate, so that its pending check doesn't decide
        // how menu items validate in later cases.
        delegate->setUpdater(nullptr);
    }

    // Without the profile flag no parameters are added; with it there are two, in a fixed order
    // that the checks below rely on.
    void profileParameters()
    {
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        defaults->removeObjectForKey(QStringLiteral("PLUpdateProfileItem"));
        QVERIFY(delegate->feedParametersForUpdater(UpdateChecker::sharedUpdater(), false).isEmpty());
        QVariantList parameters = delegate->feedParametersForUpdater(UpdateChecker::sharedUpdater(), true);
        QCOMPARE(parameters.size(), 2);
        QCOMPARE(parameters.at(0).toMap().value("key").toString(), QStringLiteral("screens"));
        QCOMPARE(parameters.at(0).toMap().value("value").toInt(), int(QGuiApplication::screens().size()));
        QCOMPARE(parameters.at(1).toMap().value("key").toString(), QStringLiteral("nDC"));
        // With nothing stored the value is -243, and with 250 stored it is 7: both fit the stored
        // number minus 243, with a missing one counted as 0.
        QCOMPARE(parameters.at(1).toMap().value("value"), QVariant(qint32(-243)));
        defaults->setInteger(250, QStringLiteral("PLUpdateProfileItem"));
        parameters = delegate->feedParametersForUpdater(UpdateChecker::sharedUpdater(), true);
        QCOMPARE(parameters.at(1).toMap().value("value"), QVariant(qint32(7)));
        // Removes the number again, since the user defaults outlive this case.
        defaults->removeObjectForKey(QStringLiteral("PLUpdateProfileItem"));
        QCOMPARE(delegate->applicationNameForDesktopNotifier(), QStringLiteral("Pelorin"));
    }

    // Compares against the bundle's own entries instead of fixed texts, so the case holds for
    // whatever values a build is configured with.
    void credentialsComeFromTheBuildConfiguration()
    {
        const Bundle& bundle = Bundle::mainBundle();
        QCOMPARE(delegate->applicationKey(), bundle.stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIKey")));
        QCOMPARE(delegate->applicationSharedSecret(),
                 bundle.stringForInfoDictionaryKey(QStringLiteral("PLFlickrSharedSecret")));
        QCOMPARE(delegate->hostname(), bundle.stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIHost")));
        // The search controller asks the delegate each time.
        QCOMPARE(main.searchController->hostname(), delegate->hostname());
    }

    void helpAndWebPagesOpenInTheBrowser()
    {
        // A bundle of our own whose pages and token are known.
        QTemporaryDir resources;
        // Kept so that the real bundle can be put back after the calls, and used below as the
        // source of the help pages and of the other settings.
        const QString original = Bundle::mainBundle().resourcePath();
        // The help book is linked rather than copied, so the real pages are opened, while
        // Info.plist is written anew beside it. It starts from the real one, so that every key not
        // replaced below keeps its value.
        QVERIFY(QFile::link(original + QStringLiteral("/help"), resources.filePath(QStringLiteral("help"))));
        QVariantMap info = PropertyList::readFile(original + QStringLiteral("/Info.plist")).toMap();
        info.insert(QStringLiteral("PLBetaPageURL"), QStringLiteral("https://beta.example.org/pelorin/"));
        info.insert(QStringLiteral("PLBetaToken"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        info.insert(QStringLiteral("PLSupportURL"), QStringLiteral("https://support.example.org/"));
        info.insert(QStringLiteral("PLTwitterURL"), QString());
        QVERIFY(PropertyList::writeXmlFile(info, resources.filePath(QStringLiteral("Info.plist"))));
        Bundle::setMainBundleResourcePath(resources.path());

        FakeTools tools;
        // Takes the place of the desktop's opener: each run is recorded with its arguments and
        // ends with success, and no browser appears.
        tools.install(QStringLiteral("xdg-open"), "exit 0");
        delegate->showReleaseNotes(nullptr);
        delegate->showHelp(nullptr);
        delegate->openBetaProgram(nullptr);
        delegate->openGetSatisfaction(nullptr);
        delegate->openTwitter(nullptr);   // none configured: nothing opens
        // Put back before the first check on the runs, because a failed check returns from the
        // function at once and would leave later code with the temporary bundle.
        Bundle::setMainBundleResourcePath(original);

        QTRY_COMPARE(tools.runs(QStringLiteral("xdg-open")).size(), 4);
        // The opener runs detached, so the runs may come in any order.
        QStringList opened;
        const QList<QStringList> runs = tools.runs(QStringLiteral("xdg-open"));
        for (const QStringList& run : runs)
            opened << run.value(0);
        // Sorting gives fixed positions: file addresses come before https ones, and beta before
        // support. The help index is expected ahead of the release notes, so this also relies on
        // the notes' address sorting after index.html.
        opened.sort();
        // The temporary directory may itself be reached through a link, so its canonical path is
        // expected. The help link inside it is not resolved: the address keeps the path through
        // the temporary bundle.
        QCOMPARE(opened.at(0), QStringLiteral("file://") + QDir(resources.path()).canonicalPath()
                                   + QStringLiteral("/help/index.html"));
        // The release notes are the help book's page with that anchor.
        const QUrl notes(opened.at(1));
        QVERIFY2(notes.isLocalFile(), qPrintable(notes.toString()));
        // toLocalFile() leaves out any fragment, so the page opens even when the address ends in
        // an anchor. The content is then searched for the element with that id.
        QFile page(notes.toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("id=\"ReleaseNotes\""));
        // The configured token follows the beta page's address as its last path segment.
        QCOMPARE(opened.at(2), QStringLiteral("https://beta.example.org/pelorin/0123456789abcdef0123456789abcdef"));
        QCOMPARE(opened.at(3), QStringLiteral("https://support.example.org/"));
    }
};

// A display of its own: the help and web pages go through the desktop's
// opener, which Qt's window-system plugins hand them to.
PRIVATE_DISPLAY_TEST_MAIN(TestMainMenu)

#include "tst_mainmenu.moc"
