// The search window's menus, toolbar and other ways in, on the real main
// interface resource with its controllers, searching the sample service:
// the menu items' enabling and ticks by their tags, the toolbar items, the
// text/tags scope, the title and subtitle fields, the downloadable-only
// filter, Find opening the search sheet where the toolbar's field cannot be
// seen (and the View menu's and the toolbar's own choices that hide it), the
// sheet itself, the search handed in from another program and the term kept
// for the next start.
#include "MainInterface.h"
#include "PelorinAppDelegate.h"
#include "search/PLSearchController.h"
#include "search/PLSearchSheetController.h"

#include "SampleService.h"
#include "support/PrivateDisplay.h"
#include "support/SampleCredentials.h"
#include "support/SampleRequests.h"

#include "appkit/NibLoader.h"
#include "appkit/SearchField.h"
#include "foundation/UserDefaults.h"
#include "framework/MVMainWindow.h"
#include "imagekit/ImageBrowserView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QUrlQuery>

using namespace platform;
using sampleservice::SampleService;

namespace {

// Milliseconds allowed for searches to reach the service and for the controller to come to rest.
constexpr int kWait = 20000;

// A photo made on the spot, without the service. Its title is "Photo " and the id, so id a gives
// "Photo a", and whether it may be downloaded is the part the menu tests vary.
QMPhotoPtr madePhoto(const QString& nsid, bool canDownload)
{
    QMPhotoFields fields;
    fields.nsid = nsid;
    fields.title = QStringLiteral("Photo ") + nsid;
    fields.canDownload = canDownload;
    fields.hasDownloadedAdditionalInfo = true;
    fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks(
        {QMPhotoLink(0, QUrl(QStringLiteral("http://127.0.0.1:1/%1_l.jpg").arg(nsid)), 1024, 768, QStringLiteral("l"))});
    return QMPhoto::create(fields);
}

// Grid selections of the table below: the grid shows four photos, of which
// the second and fourth may not be downloaded.
QList<int> selectionNamed(const QString& name)
{
    if (name == QLatin1String("none"))
        return {};
    if (name == QLatin1String("forbidden"))
        return {1, 3};
    if (name == QLatin1String("mixed"))
        return {0, 1, 3};
    // Any name not listed above ends here too, so a misspelt name in the table selects the two
    // downloadable photos and does not fail.
    return {0, 2};   // "downloadable"
}

} // namespace

// One main window and one controller serve all the tests, so toolbar mode, search scope and filter
// carry over from test to test. A test that changes them has to put them back, since later ones
// start from icons and text with the toolbar shown. Requests are counted from init(), which
// empties the service's list.
class TestSearchMenus : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleCredentials credentials{QString(), SampleService::sampleAPIKey(),
                                               SampleService::sampleSharedSecret()};
    std::unique_ptr<PelorinAppDelegate> delegate;
    // Holds plain pointers into the loaded interface; the window is deleted by hand in
    // cleanupTestCase().
    MainInterface main;
    PLSearchController* controller = nullptr;

    // Finds an action by its object name in the resource. It gives null for an unknown name, and
    // the tests use the result directly.
    QAction* item(const QString& name) const { return main.window->findChild<QAction*>(name); }
    QToolBar* toolbar() const { return main.window->findChild<QToolBar*>(QStringLiteral("toolbar")); }
    // The photo searches among the requests the service has recorded since its list was last
    // cleared, in order of arrival.
    QList<QUrlQuery> searches() const { return testsupport::photoSearchesOf(service); }
    // The count is the total since the list was cleared, not the number of new searches. The
    // controller must be idle as well, because a request is recorded by the service before its
    // answer has been taken in.
    bool waitForSearches(int count) const
    {
        return QTest::qWaitFor([&] { return searches().size() >= count && !controller->searchInProgress(); }, kWait);
    }
    // Puts photos a, b, c and d at indexes 0 to 3 without a request. They are handed in through
    // the callback that a finished search uses.
    void showFourPhotos()
    {
        // A search still running could deliver its own photos after the four and shift the indexes
        // that the selections rely on.
        QVERIFY(QTest::qWaitFor([&] { return !controller->searchInProgress(); }, kWait));
        // The lists are emptied first, since arriving photos may be added to what is there, as
        // with further pages.
        controller->setBrowserItems({});
        controller->setPhotosReturnedFromSearch({});
        controller->setPhotos({});
        controller->setSearchTerm(QStringLiteral("made"));
        controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto(QStringLiteral("a"), true),
                                                           madePhoto(QStringLiteral("b"), false),
                                                           madePhoto(QStringLiteral("c"), true),
                                                           madePhoto(QStringLiteral("d"), false)});
    }
    // Keyboard focus goes to widgets of the active window only, so the focus checks and the
    // shortcuts of the sheet depend on this.
    void activate()
    {
        main.window->show();
        QApplication::setActiveWindow(main.window);
        QTRY_COMPARE(QApplication::activeWindow(), main.window);
    }
    // There may be no sheet controller before the sheet has first been opened, so the answer can
    // be null.
    QWidget* sheetWindow() const
    {
        PLSearchSheetController* sheet = PLSearchSheetController::searchSheetController();
        return sheet ? sheet->window() : nullptr;
    }
    bool sheetShows() const { return sheetWindow() && sheetWindow()->isVisible(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0, true));
        // The host name can be asked for only once the service has started, which is why the
        // credentials were made with an empty one.
        credentials.setHostname(service.hostname());
        // Set before the interface is loaded, so that the controller finds it from the start.
        UserDefaults::standardUserDefaults()->setInteger(20, QStringLiteral("PLPreferencesNumberOfResultsKey"));
        delegate = std::make_unique<PelorinAppDelegate>();
        // The delegate has to be registered before loading, as the interface is built with it.
        // Afterwards the sample credentials take its place in the loader.
        NibLoader::setApplicationDelegate(delegate.get());
        main = MainInterface::load(delegate.get());
        // When loading fails the collected errors are shown, and Qt Test then skips all the tests
        // that would use the null window.
        QVERIFY2(main.window, qPrintable(main.errors.join(u'\n')));
        controller = main.searchController;
        // Requests go to the sample service.
        NibLoader::setApplicationDelegate(&credentials);
        activate();
    }

    void cleanupTestCase()
    {
        // The window goes first, while the delegate it was loaded with still exists. The loader's
        // pointer is cleared next, so it does not outlast the objects it can point to.
        delete main.window;
        NibLoader::setApplicationDelegate(nullptr);
        delegate.reset();
    }

    void init()
    {
        activate();
        // The counts in waitForSearches() and searches() start from zero for each test and data
        // row.
        service.clearRequests();
    }

    void menuItemsFollowTheirTags_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("downloadableOnly");
        QTest::addColumn<int>("scope");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("state");   // -1: left as it was
        // These items need at least one downloadable photo in the selection: two forbidden ones
        // are not enough, while one allowed photo among forbidden ones is.
        for (int tag : {1000, 1001, 1002, 1005}) {
            const QByteArray name = QByteArray::number(tag);
            QTest::newRow(name + " nothing selected") << tag << "none" << false << 8080 << false << -1;
            QTest::newRow(name + " none downloadable") << tag << "forbidden" << false << 8080 << false << -1;
            QTest::newRow(name + " one downloadable") << tag << "mixed" << false << 8080 << true << -1;
        }
        // These need a selection of any kind, so forbidden photos enable them as well.
        for (int tag : {1003, 1007}) {
            const QByteArray name = QByteArray::number(tag);
            QTest::newRow(name + " nothing selected") << tag << "none" << false << 8080 << false << -1;
            QTest::newRow(name + " none downloadable") << tag << "forbidden" << false << 8080 << true << -1;
        }
        QTest::newRow("1004 nothing selected") << 1004 << "none" << false << 8080 << true << -1;
        // The tick of this item mirrors the downloadable-only filter, and the item is enabled even
        // with nothing selected.
        QTest::newRow("1006 off, empty grid") << 1006 << "none" << false << 8080 << true << 0;
        QTest::newRow("1006 on") << 1006 << "downloadable" << true << 8080 << true << 1;
        // The two scope items carry the scope itself as their tag, so the ticked one is that whose
        // tag equals the controller's scope. With scope 8081, item 8080 loses its tick and 8081
        // gets one.
        QTest::newRow("8080 text") << 8080 << "none" << false << 8080 << true << 1;
        QTest::newRow("8080 tags") << 8080 << "none" << false << 8081 << true << 0;
        QTest::newRow("8081 text") << 8081 << "none" << false << 8080 << true << 0;
        QTest::newRow("8081 tags") << 8081 << "none" << false << 8081 << true << 1;
        // Tags just outside the known ones, such as 999 and 1008 or 8079 and 8082, to catch a
        // range drawn too wide. Such items stay enabled and keep their tick as it is.
        for (int tag : {0, 3, 999, 1008, 8079, 8082})
            QTest::newRow(QByteArray::number(tag) + " other") << tag << "none" << false << 8080 << true << -1;
    }

    void menuItemsFollowTheirTags()
    {
        QFETCH(int, tag);
        QFETCH(QString, selection);
        QFETCH(bool, downloadableOnly);
        QFETCH(int, scope);
        QFETCH(bool, enabled);
        QFETCH(int, state);
        showFourPhotos();
        controller->imageBrowser()->setSelectionIndexes(selectionNamed(selection));
        // The scope and the filter are remembered and put back at the end, because the controller
        // is shared with the later tests.
        const bool wasDownloadableOnly = controller->showDownloadableImagesOnly();
        const qint32 wasScope = controller->textSearchScope();
        controller->setShowDownloadableImagesOnly(downloadableOnly);
        controller->setTextSearchScope(scope);

        // Each row is tried on an unticked and on a ticked item. With one start value alone, an
        // item left untouched could not be told from one set to the same state.
        for (const bool before : {false, true}) {
            QAction menuItem(QStringLiteral("item"));
            menuItem.setProperty("tag", tag);
            menuItem.setCheckable(true);
            menuItem.setChecked(before);
            QCOMPARE(controller->validateMenuItem(&menuItem), enabled);
            // A state of -1 expects the tick it started with; 0 and 1 expect that value from
            // either start.
            QCOMPARE(menuItem.isChecked(), state < 0 ? before : state == 1);
        }
        controller->setShowDownloadableImagesOnly(wasDownloadableOnly);
        controller->setTextSearchScope(wasScope);
    }

    void toolbarItems()
    {
        showFourPhotos();
        // Bare actions that the controller can know only by their identifier.
        QAction search, loadMore, other;
        search.setProperty("identifier", QStringLiteral("PLSearchToolbarItem"));
        loadMore.setProperty("identifier", QStringLiteral("PLLoadMoreToolbarItem"));
        other.setProperty("identifier", QStringLiteral("PLDownloadToolbarItem"));
        controller->imageBrowser()->setSelectionIndexes({});
        QVERIFY(controller->validateToolbarItem(&search));
        QVERIFY(controller->validateToolbarItem(&loadMore));
        QVERIFY(!controller->validateToolbarItem(&other));
        // Index 1 is photo b, which may not be downloaded. The toolbar's check looks at whether
        // anything is selected and not at the photos' permission, unlike menu items 1000 to 1002.
        controller->imageBrowser()->setSelectionIndexes({1});
        QVERIFY(controller->validateToolbarItem(&search));
        QVERIFY(controller->validateToolbarItem(&other));
        // The toolbar's own items stay enabled whatever is selected.
        controller->imageBrowser()->setSelectionIndexes({});
        QVERIFY(item(QStringLiteral("loadMoreToolbarItem"))->isEnabled());
    }

    void findOpensTheSheetWhereTheFieldCannotBeSeen_data()
    {
        QTest::addColumn<bool>("hideToolbar");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("sheet");
        QTest::newRow("icons and text") << false << "actionToolbarIconsAndText" << false;
        QTest::newRow("icons only") << false << "actionToolbarIconsOnly" << false;
        // With text only there is no room for the search field even though the toolbar is visible,
        // so the sheet is needed here as well.
        QTest::newRow("text only") << false << "actionToolbarTextOnly" << true;
        QTest::newRow("hidden") << true << "actionToolbarIconsAndText" << true;
        QTest::newRow("hidden, text only") << true << "actionToolbarTextOnly" << true;
    }

    void findOpensTheSheetWhereTheFieldCannotBeSeen()
    {
        QFETCH(bool, hideToolbar);
        QFETCH(QString, mode);
        QFETCH(bool, sheet);
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        // The View menu's items change the toolbar and are kept.
        item(mode)->trigger();
        if (hideToolbar)
            item(QStringLiteral("actionShowToolbar"))->trigger();
        QCOMPARE(toolbar()->isVisible(), !hideToolbar);
        QCOMPARE(defaults->boolForKey(QStringLiteral("PLToolbarShown")), !hideToolbar);
        // The stored mode is the tag of the chosen menu item, so the tags in the resource and the
        // stored values have to stay in step.
        QCOMPARE(defaults->integerForKey(QStringLiteral("PLToolbarDisplayMode")),
                 NibLoader::tag(item(mode)));
        QVERIFY(item(mode)->isChecked());
        // The item names what it will do next, so it reads Show Toolbar while the toolbar is
        // hidden.
        QCOMPARE(item(QStringLiteral("actionShowToolbar"))->text(),
                 hideToolbar ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"));
        QCOMPARE(controller->useSearchSheet(), sheet);
        // Text only: the search item shows as its menu form, which opens
        // the sheet.
        if (!hideToolbar)
            QTRY_COMPARE(controller->searchField()->isVisible(), !sheet);

        // Some text in the field, so that the sheet can be seen to open with it.
        controller->searchField()->setText(QStringLiteral("harbour"));
        // Focus is moved to the grid first; otherwise the field could have it already, and Find
        // would seem to work without doing anything.
        controller->imageBrowser()->setFocus();
        item(QStringLiteral("actionFind"))->trigger();
        if (sheet) {
            QTRY_VERIFY(sheetShows());
            QVERIFY(!controller->searchField()->hasFocus());
            auto* field = sheetWindow()->findChild<QLineEdit*>(QStringLiteral("searchTextField"));
            QCOMPARE(field->text(), QStringLiteral("harbour"));
            // Escape closes the sheet without a search, which the count at the end confirms.
            QTest::keyClick(sheetWindow(), Qt::Key_Escape);
            QTRY_VERIFY(!sheetShows());
        } else {
            QTRY_VERIFY(controller->searchField()->hasFocus());
            QVERIFY(!sheetShows());
        }
        // Back to the state the other tests start from: the toolbar is shown first, then the mode
        // is set, and both are checked.
        if (hideToolbar)
            item(QStringLiteral("actionShowToolbar"))->trigger();
        item(QStringLiteral("actionToolbarIconsAndText"))->trigger();
        QVERIFY(toolbar()->isVisible());
        QTRY_VERIFY(controller->searchField()->isVisible());
        QCOMPARE(searches().size(), 0);
    }

    void theMenuFormOpensTheSheet()
    {
        item(QStringLiteral("actionToolbarTextOnly"))->trigger();
        QAction* menuForm = main.window->findChild<QAction*>(QStringLiteral("searchMenuFormItem"));
        QVERIFY(menuForm);
        // The menu form stands in the toolbar itself as an action of its own, beside the item with
        // the field, and its visibility changes with the mode.
        QVERIFY(toolbar()->actions().contains(menuForm));
        QVERIFY(menuForm->isVisible());
        QCOMPARE(menuForm->text(), QStringLiteral("Search"));
        // Qt treats a shortcut held by two enabled actions as ambiguous and triggers neither, so
        // the menu form must not carry one that another item may have.
        QVERIFY(menuForm->shortcut().isEmpty());
        menuForm->trigger();
        QTRY_VERIFY(sheetShows());
        QTest::keyClick(sheetWindow(), Qt::Key_Escape);
        QTRY_VERIFY(!sheetShows());
        item(QStringLiteral("actionToolbarIconsAndText"))->trigger();
        QVERIFY(!menuForm->isVisible());
    }

    void theToolbarsOwnMenuOffersTheSameChoices()
    {
        const QPoint where(toolbar()->width() / 2, toolbar()->height() / 2);
        // Emitted by hand in place of a right click. The toolbar's handler makes or finds the menu
        // and opens it at this point.
        Q_EMIT toolbar()->customContextMenuRequested(where);
        QMenu* menu = toolbar()->findChild<QMenu*>(QStringLiteral("toolbarContextMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QList<QAction*> items;
        // Separators are left out so that the comparison is about the choices and their order
        // alone.
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items << action;
        // Compares pointers: the menu shows the very actions of the View menu and no copies, so
        // ticks, texts and effects cannot drift apart.
        QCOMPARE(items, (QList<QAction*>{item(QStringLiteral("actionToolbarIconsAndText")),
                                          item(QStringLiteral("actionToolbarIconsOnly")),
                                          item(QStringLiteral("actionToolbarTextOnly")),
                                          item(QStringLiteral("actionShowToolbar"))}));
        // Relies on the earlier tests having gone back to icons and text.
        QVERIFY(items.at(0)->isChecked());
        menu->hide();
    }

    void theSheetSearchesAndCancelChangesNothing()
    {
        // In this mode the field is hidden, so focusSearchField() below opens the sheet.
        item(QStringLiteral("actionToolbarTextOnly"))->trigger();
        // The controller gives the field as a more general type, and the recent searches belong to
        // SearchField.
        auto* field = qobject_cast<SearchField*>(controller->searchField());
        QVERIFY(field);
        field->setText(QStringLiteral("harbour"));
        field->setRecentSearches({QStringLiteral("dune"), QStringLiteral("lighthouse")});
        const QString termBefore = controller->searchTerm();

        // Cancel: the term, the recent searches and the results stay.
        controller->focusSearchField(nullptr);
        QTRY_VERIFY(sheetShows());
        auto* sheetField = sheetWindow()->findChild<QLineEdit*>(QStringLiteral("searchTextField"));
        // The sheet opens with the field's text in it; selecting everything makes the typed word
        // replace it and not join on to it.
        sheetField->selectAll();
        QTest::keyClicks(sheetField, QStringLiteral("storm"));
        QTest::mouseClick(sheetWindow()->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!sheetShows());
        // Three separate things could have taken over "storm": the toolbar's field, the recent
        // searches and the controller's term.
        QCOMPARE(field->text(), QStringLiteral("harbour"));
        QCOMPARE(field->recentSearches(), (QStringList{"dune", "lighthouse"}));
        QCOMPARE(controller->searchTerm(), termBefore);

        // Search, twice with the same term: it is searched, shown in the
        // field and once at the front of the recent searches.
        for (int round = 1; round <= 2; ++round) {
            // The sheet is opened anew in each round, and its field is looked up again with it.
            controller->focusSearchField(nullptr);
            QTRY_VERIFY(sheetShows());
            sheetField = sheetWindow()->findChild<QLineEdit*>(QStringLiteral("searchTextField"));
            // The sheet starts from the field's present text: harbour in round 1, and in round 2
            // the lighthouse that the first search put there.
            QCOMPARE(sheetField->text(), round == 1 ? QStringLiteral("harbour") : QStringLiteral("lighthouse"));
            sheetField->selectAll();
            QTest::keyClicks(sheetField, QStringLiteral("lighthouse"));
            // The sheet controller follows the typing; the value is there before Return is
            // pressed.
            QCOMPARE(PLSearchSheetController::searchSheetController()->stringValue(), QStringLiteral("lighthouse"));
            QTest::keyClick(sheetField, Qt::Key_Return);
            QTRY_VERIFY(!sheetShows());
            // The total must be 1 after the first round and 2 after the second, so the same term
            // is really sent again and not passed over as unchanged.
            QVERIFY(waitForSearches(round));
            QCOMPARE(searches().last().queryItemValue(QStringLiteral("text")), QStringLiteral("lighthouse"));
            QCOMPARE(searches().last().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
            QCOMPARE(field->text(), QStringLiteral("lighthouse"));
            // From dune, lighthouse the list becomes lighthouse, dune in round 1 and stays so in
            // round 2: a term already there moves to the front and is not added twice. Harbour was
            // only text in the field and never searched, so it is not in the list.
            QCOMPARE(field->recentSearches(), (QStringList{"lighthouse", "dune"}));
        }
        item(QStringLiteral("actionToolbarIconsAndText"))->trigger();
    }

    void theTagsScopeSendsTheTermAgainAsTags()
    {
        controller->searchWithSearchTerm(QStringLiteral("harbour"));
        QVERIFY(waitForSearches(1));
        // The field's text is not read on this road.
        controller->searchField()->setText(QStringLiteral("something else"));
        // Changing the scope searches again by itself, with the controller's last term.
        item(QStringLiteral("actionSearchTags"))->trigger();
        QVERIFY(waitForSearches(2));
        const QUrlQuery tags = searches().at(1);
        QCOMPARE(tags.queryItemValue(QStringLiteral("tags")), QStringLiteral("harbour"));
        // The term travels under one name or the other, never both, or the service would be asked
        // for photos that match text and tags together.
        QVERIFY(!tags.hasQueryItem(QStringLiteral("text")));
        QCOMPARE(tags.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(controller->textSearchScope(), 8081);
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLTextSearchScopePreferenceKey")), 8081);
        QVERIFY(item(QStringLiteral("actionSearchTags"))->isChecked());
        QVERIFY(!item(QStringLiteral("actionSearchText"))->isChecked());

        // Going back to text is the second half of the check and also leaves the scope as the
        // later tests expect it, since they look for the term under text.
        item(QStringLiteral("actionSearchText"))->trigger();
        QVERIFY(waitForSearches(3));
        QCOMPARE(searches().at(2).queryItemValue(QStringLiteral("text")), QStringLiteral("harbour"));
        QVERIFY(item(QStringLiteral("actionSearchText"))->isChecked());
        QVERIFY(!item(QStringLiteral("actionSearchTags"))->isChecked());
    }

    void titleAndSubtitleFieldsTickOnlyTheirOwnItem()
    {
        QMenu* titles = controller->browserTitleSubmenu();
        QMenu* subtitles = controller->browserSubtitleSubmenu();
        // Different values are chosen for the two, subtitle 1 and title 3, so that a tick or a
        // setting that landed in the wrong menu would show.
        item(QStringLiteral("actionSubtitleField1"))->trigger();
        item(QStringLiteral("actionTitleField3"))->trigger();
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLBrowserItemTitleDataField")), 3);
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLBrowserItemSubtitleDataField")), 1);
        // Every action of the menu is looked at, so the item chosen before must have lost its
        // tick.
        for (QAction* action : titles->actions())
            QCOMPARE(action->isChecked(), NibLoader::tag(action) == 3);
        for (QAction* action : subtitles->actions())
            QCOMPARE(action->isChecked(), NibLoader::tag(action) == 1);
        // The grid asks its items again and shows the new field.
        showFourPhotos();
        item(QStringLiteral("actionTitleField0"))->trigger();
        // Item 0 is photo a, and with title field 0 its title is the photo's own, "Photo a".
        QTRY_COMPARE(controller->imageBrowserItemAtIndex(controller->imageBrowser(), 0)->imageTitle(),
                     QStringLiteral("Photo a"));
    }

    void downloadableOnlyFiltersWithoutARequest()
    {
        showFourPhotos();
        QCOMPARE(controller->photos().size(), 4);
        // The test does not assume how the filter stands. If it was off, the first click leaves 2
        // of the 4 photos; if it was on, the click brings all 4 back.
        const bool before = controller->showDownloadableImagesOnly();
        item(QStringLiteral("actionDownloadableOnly"))->trigger();
        QCOMPARE(controller->showDownloadableImagesOnly(), !before);
        QCOMPARE(UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey")),
                 !before);
        QCOMPARE(item(QStringLiteral("actionDownloadableOnly"))->isChecked(), !before);
        QTRY_COMPARE(controller->photos().size(), before ? 4 : 2);
        // The second click puts the filter back for the later tests and shows that the hidden
        // photos were kept, as no request is made to get them again.
        item(QStringLiteral("actionDownloadableOnly"))->trigger();
        QTRY_COMPARE(controller->photos().size(), before ? 2 : 4);
        // There is no event to wait for when nothing should happen, so a wrongly sent request is
        // given 200 ms to turn up.
        QTest::qWait(200);
        QCOMPARE(searches().size(), 0);
    }

    void aTermFromAnotherProgram_data()
    {
        QTest::addColumn<QVariantList>("parameters");
        QTest::addColumn<bool>("searched");
        QTest::newRow("a string") << QVariantList{QStringLiteral("white cliffs")} << true;
        QTest::newRow("nothing") << QVariantList{} << false;
        QTest::newRow("a number") << QVariantList{42} << false;
        // The outer QVariant keeps the string list as one parameter. It is the single value of the
        // wrong type that is refused here, not the number of parameters.
        QTest::newRow("a list") << QVariantList{QVariant(QStringList{"a"})} << false;
        // Two strings are refused as a whole; the first is not taken on its own.
        QTest::newRow("two strings") << QVariantList{QStringLiteral("a"), QStringLiteral("b")} << false;
    }

    void aTermFromAnotherProgram()
    {
        QFETCH(QVariantList, parameters);
        QFETCH(bool, searched);
        controller->searchField()->setText(QStringLiteral("before"));
        // The returned text is the error for the calling program and is empty when the search was
        // started.
        const QString error = controller->searchFromServiceAction(parameters);
        if (searched) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(controller->searchField()->text(), parameters.first().toString());
            QVERIFY(waitForSearches(1));
            QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), parameters.first().toString());
            QCOMPARE(searches().first().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        } else {
            QCOMPARE(error, QStringLiteral("Error: couldn't search."));
            // A refused call leaves the user's text in the field as it was.
            QCOMPARE(controller->searchField()->text(), QStringLiteral("before"));
            QTest::qWait(200);
            QCOMPARE(searches().size(), 0);
        }
    }

    void theTermIsKeptForTheNextStart()
    {
        const QString path = PLSearchController::restorableStatePath();
        // The test removes and rewrites this file further down, so it first makes sure that the
        // path lies in the home folder.
        QVERIFY(path.startsWith(QDir::homePath()));
        controller->searchWithSearchTerm(QStringLiteral("tide pools"));
        QVERIFY(waitForSearches(1));
        // Kept in the background.
        QFile file(path);
        // Reads the file anew at each call so that it can be polled. A missing file, unreadable
        // JSON and a missing or non-text term all give an empty string.
        const auto keptTerm = [&file] {
            if (!file.open(QIODevice::ReadOnly))
                return QString();
            const QString term = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("SearchTerm")).toString();
            // Closed after every read, because the same QFile object is opened again at the next
            // poll and for writing below.
            file.close();
            return term;
        };
        QTRY_COMPARE(keptTerm(), QStringLiteral("tide pools"));

        // Restored: the field shows the term, searched from page 1.
        controller->searchWithSearchTerm(QString());
        controller->searchField()->clear();
        // The empty term must have reached the file first; otherwise the background write could
        // still come and overwrite the state placed below. The file's existence is asked for as
        // well, because a missing file also reads as empty.
        QTRY_VERIFY(QFile::exists(path) && keptTerm().isEmpty());
        QVERIFY(QFile::remove(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"SearchTerm":"sea stacks"})");
        file.close();
        // The search for tide pools is dropped from the list, so the restored search counts as
        // number 1.
        service.clearRequests();
        controller->restoreWindowState();
        QCOMPARE(controller->searchField()->text(), QStringLiteral("sea stacks"));
        QVERIFY(waitForSearches(1));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), QStringLiteral("sea stacks"));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        // The restored term is kept again, so it also lasts beyond the next start.
        QTRY_COMPARE(keptTerm(), QStringLiteral("sea stacks"));

        // No term, a state that is not ours, no state: nothing is searched.
        for (const QByteArray& state : {QByteArray("{}"), QByteArray(R"({"SearchTerm":7})"), QByteArray("\x01garbage"),
                                        QByteArray()}) {
            // The cases are an object without the term, a term that is a number, bytes that are no
            // JSON, and an empty entry that stands for no file at all.
            service.clearRequests();
            QFile::remove(path);
            // The old file was removed just above, so skipping the write leaves nothing at the
            // path.
            if (!state.isEmpty()) {
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(state);
                file.close();
            }
            controller->restoreWindowState();
            // A short pause in which a search that should not happen could reach the service.
            QTest::qWait(100);
            QCOMPARE(searches().size(), 0);
        }
    }
};

PRIVATE_DISPLAY_TEST_MAIN(TestSearchMenus)

#include "tst_searchmenus.moc"
