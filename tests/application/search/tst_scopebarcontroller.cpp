// The scope bar's controller on a real scope bar in a window, with a real
// search controller that sends its requests to the sample service: what the
// set-up restores (and migrates) from the settings, the licence table, and
// what a click does: a licence or sort change sends the search again from
// page 1 with the new options, a size change only filters, and every change
// is saved.
#include "grid/PLImageBrowserView.h"
#include "search/PLScopeBarController.h"
#include "search/PLSearchController.h"

#include "SampleService.h"
#include "appkit/NibLoader.h"
#include "components/ScopeBar.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "quellmark/QMSearchOptions.h"
#include "support/SampleCredentials.h"
#include "support/SampleRequests.h"

#include <QAbstractButton>
#include <QVBoxLayout>
#include <QtTest>

using platform::ScopeBar;
using platform::UserDefaults;

namespace {

// The longest wait for an answer, in milliseconds. The waiting macros return as soon as their
// condition holds, so a large value costs time only when a test fails.
constexpr int kWait = 30000;
const QString kCreativeCommons = QStringLiteral("PLScopeLicenseCreativeCommonsPrefKey");
const QString kCommercialUse = QStringLiteral("PLScopeLicenseCommercialUsePrefKey");
const QString kDerivativeWorks = QStringLiteral("PLScopeLicenseDerivativeWorksPrefKey");
const QString kSortField = QStringLiteral("PLScopeSearchFieldPrefKey");
const QString kMinimumSize = QStringLiteral("PLScopeMinimumSizePrefKey");
// Every setting that these tests expect the scope bar to save. init() removes them all and
// nothingStored() checks that none was written, so a new scope setting has to be added here or its
// value will carry over from one test to the next.
const QStringList kScopeKeys{kCreativeCommons, kCommercialUse, kDerivativeWorks, kSortField, kMinimumSize};

} // namespace

// Each test stores the settings it needs, calls setUp() to build the window with both controllers,
// then clicks buttons in the bar. The result is read in three places: the options and selection in
// the controllers, the saved settings, and the search requests that the service has logged.
class TestScopeBarController : public QObject {
    Q_OBJECT

    sampleservice::SampleService service_;
    // Made in initTestCase(), because its constructor takes the host name and the service has none
    // before it starts.
    std::unique_ptr<testsupport::SampleCredentials> appDelegate_;
    std::unique_ptr<QWidget> window_;
    // The bar and the grid belong to the window, which the layout makes their parent; these
    // pointers are valid only from setUp() until cleanup().
    ScopeBar* bar_ = nullptr;
    PLImageBrowserView* grid_ = nullptr;
    std::unique_ptr<PLSearchController> search_;
    std::unique_ptr<PLScopeBarController> scope_;

    // The window with the scope bar above the grid, set up from the settings.
    void setUp()
    {
        // Called by the tests themselves and not from init(), because awakeFromNib() reads the
        // settings and a test must have stored its values before that.
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        bar_ = new ScopeBar;
        grid_ = new PLImageBrowserView;
        layout->addWidget(bar_);
        layout->addWidget(grid_);
        search_ = std::make_unique<PLSearchController>();
        search_->setImageBrowser(grid_);
        scope_ = std::make_unique<PLScopeBarController>();
        scope_->setScopeBar(bar_);
        scope_->setSearchController(search_.get());
        // The two controllers refer to each other: a click in the bar makes the search run again,
        // and the search takes its options from the scope bar's controller. Both links are in
        // place before awakeFromNib().
        search_->setScopeBarController(scope_.get());
        grid_->setDataSource(search_.get());
        grid_->setDelegate(search_.get());
        scope_->awakeFromNib();
        window_->resize(900, 500);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void click(const QString& identifier, int group)
    {
        QAbstractButton* button = bar_->buttonForItem(identifier, group);
        // A wrong identifier or group gives no button; the check names the identifier and returns
        // before the null pointer reaches mouseClick().
        QVERIFY2(button, qPrintable(identifier));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Oldest first, so last() is the request that the latest click caused.
    QList<QUrlQuery> searches() const { return testsupport::photoSearchesOf(service_); }
    // Searches for a term and waits for its first page.
    void searchAndWait(const QString& term)
    {
        search_->searchWithSearchTerm(term);
        // This works because the search is already marked as in progress when
        // searchWithSearchTerm() returns; otherwise the wait would end before the request was
        // answered.
        QTRY_VERIFY_WITH_TIMEOUT(!search_->searchInProgress(), kWait);
        QVERIFY(!search_->photos().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service_.start(0));
        appDelegate_ = std::make_unique<testsupport::SampleCredentials>(
            service_.hostname(), sampleservice::SampleService::sampleAPIKey(), sampleservice::SampleService::sampleSharedSecret());
        platform::NibLoader::setApplicationDelegate(appDelegate_.get());
        // Holds for the whole run: the key is not in kScopeKeys, so init() leaves it alone.
        UserDefaults::standardUserDefaults()->setInteger(30, QStringLiteral("PLPreferencesNumberOfResultsKey"));
    }
    void init()
    {
        for (const QString& key : kScopeKeys)
            UserDefaults::standardUserDefaults()->removeObjectForKey(key);
        // The tests compare the number of requests with fixed values, so each one has to start
        // from an empty log.
        service_.clearRequests();
    }
    // Also called in the middle of changeBeforeAnySearchIsSavedOnly() to play a restart of the
    // program, so it must not touch the settings. Running it again at the end of a test is
    // harmless, since resetting an empty pointer does nothing.
    void cleanup()
    {
        window_.reset();
        scope_.reset();
        search_.reset();
    }
    // The loader was given a plain pointer, which must be taken back before appDelegate_ is
    // destroyed.
    void cleanupTestCase() { platform::NibLoader::setApplicationDelegate(nullptr); }

    // Nothing stored and nothing registered: no sort option, so the request
    // keeps its own, while the group shows "Date"; no licence; any size.
    void nothingStored()
    {
        setUp();
        QCOMPARE(bar_->numberOfGroups(), 3);
        QCOMPARE(bar_->label(0), QStringLiteral("License:"));
        QCOMPARE(bar_->label(1), QStringLiteral("Sort:"));
        QCOMPARE(bar_->label(2), QStringLiteral("Min. Size:"));
        QCOMPARE(bar_->selectionMode(0), ScopeBar::MultipleSelection);
        QCOMPARE(bar_->selectionMode(1), ScopeBar::RadioSelection);
        QCOMPARE(bar_->selectionMode(2), ScopeBar::RadioSelection);
        QVERIFY(!bar_->hasSeparatorBefore(0));
        QVERIFY(bar_->hasSeparatorBefore(1) && bar_->hasSeparatorBefore(2));
        QCOMPARE(bar_->itemIdentifiers(0), (QStringList{"PLLicenseItemCreativeCommons", "PLLicenseItemAllowCommercialUse",
                                                        "PLLicenseItemAllowDerivatives"}));
        QCOMPARE(bar_->itemIdentifiers(1),
                 (QStringList{"PLSortFieldRelevance", "PLSortFieldInterestingness", "PLSortFieldDatePosted"}));
        // A size item's identifier is its edge length written as text, with "0" for no limit.
        QCOMPARE(bar_->itemIdentifiers(2), (QStringList{"0", "480", "720", "1080", "1800", "2160"}));
        QCOMPARE(bar_->buttonForItem(QStringLiteral("PLLicenseItemAllowDerivatives"), 0)->text(),
                 QStringLiteral("Derivative Works"));
        QCOMPARE(bar_->buttonForItem(QStringLiteral("PLSortFieldInterestingness"), 1)->text(), QStringLiteral("Interest"));
        QCOMPARE(bar_->buttonForItem(QStringLiteral("0"), 2)->text(), QStringLiteral("Any"));
        QCOMPARE(bar_->buttonForItem(QStringLiteral("2160"), 2)->text(), QStringLiteral("2160px"));

        QCOMPARE(scope_->searchOptions(), QVariantMap());
        QCOMPARE(bar_->selectedItems(0), QStringList());
        QCOMPARE(bar_->selectedItems(1), QStringList{"PLSortFieldDatePosted"});
        QCOMPARE(bar_->selectedItems(2), QStringList{"0"});
        QCOMPARE(scope_->minimumEdgeLength(), 0);
        QVERIFY(scope_->scopeBarHasBeenSetUp());
        // The set-up saves nothing and sends nothing.
        for (const QString& key : kScopeKeys)
            QVERIFY2(!UserDefaults::standardUserDefaults()->hasUserValueForKey(key), qPrintable(key));
        // The wait runs the event loop, so a request put off by the set-up would have reached the
        // service before the log is read.
        QTest::qWait(100);
        QVERIFY(searches().isEmpty());
    }

    void storedSort_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("relevance") << QMPhotoSearchSortFieldRelevance << "PLSortFieldRelevance";
        QTest::newRow("interestingness") << QMPhotoSearchSortFieldInterestingness << "PLSortFieldInterestingness";
        QTest::newRow("date posted") << QMPhotoSearchSortFieldDatePosted << "PLSortFieldDatePosted";
        // A value that no item stands for stays in the options as it was stored, while the bar
        // falls back to the date item.
        QTest::newRow("unknown") << QStringLiteral("views") << "PLSortFieldDatePosted";
    }
    void storedSort()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        UserDefaults::standardUserDefaults()->setString(stored, kSortField);
        setUp();
        QCOMPARE(scope_->searchOptions().value(QMPhotoSearchSortField).toString(), stored);
        QCOMPARE(bar_->selectedItems(1), QStringList{shown});
    }

    void storedMinimumSize_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("shown");
        // Lengths that the bar does not offer are moved to one that it does: 400 becomes 480,
        // while 1440 and 1500 both become 1080. The last row shows that this is done for certain
        // values only, not by rounding whatever is found.
        QTest::newRow("400 moves to 480") << qint64(400) << qint64(480) << "480";
        QTest::newRow("800 moves to 720") << qint64(800) << qint64(720) << "720";
        QTest::newRow("1000 moves to 1080") << qint64(1000) << qint64(1080) << "1080";
        QTest::newRow("1440 moves to 1080") << qint64(1440) << qint64(1080) << "1080";
        QTest::newRow("1500 moves to 1080") << qint64(1500) << qint64(1080) << "1080";
        QTest::newRow("1800 stays") << qint64(1800) << qint64(1800) << "1800";
        // No item offers 500: it filters all the same.
        QTest::newRow("500 stays") << qint64(500) << qint64(500) << "0";
    }
    void storedMinimumSize()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, length);
        QFETCH(QString, shown);
        UserDefaults::standardUserDefaults()->setInteger(stored, kMinimumSize);
        setUp();
        QCOMPARE(scope_->minimumEdgeLength(), length);
        // The moved length is also written back, so with 400 stored the setting reads 480 after
        // the set-up.
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(kMinimumSize), length);
        QCOMPARE(bar_->selectedItems(2), QStringList{shown});
    }

    void licenceTable_data()
    {
        QTest::addColumn<bool>("creativeCommons");
        QTest::addColumn<bool>("commercialUse");
        QTest::addColumn<bool>("derivativeWorks");
        QTest::addColumn<QString>("licenses");   // null: no licence option
        // The Creative Commons flag decides only when the other two are off, which is why the rows
        // come in pairs with equal lists. Commercial use gives 7,4,6,5 and derivatives give
        // 7,4,5,2,1; with both on, the list holds the numbers that the two have in common: 7, 4
        // and 5.
        QTest::newRow("all three") << true << true << true << "7,4,5";
        QTest::newRow("commercial and derivatives") << false << true << true << "7,4,5";
        QTest::newRow("commercial and CC") << true << true << false << "7,4,6,5";
        QTest::newRow("commercial") << false << true << false << "7,4,6,5";
        QTest::newRow("derivatives and CC") << true << false << true << "7,4,5,2,1";
        QTest::newRow("derivatives") << false << false << true << "7,4,5,2,1";
        QTest::newRow("CC only") << true << false << false << "1,2,3,4,5,6";
        QTest::newRow("none") << false << false << false << QString();
    }
    void licenceTable()
    {
        QFETCH(bool, creativeCommons);
        QFETCH(bool, commercialUse);
        QFETCH(bool, derivativeWorks);
        QFETCH(QString, licenses);
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        defaults->setBool(creativeCommons, kCreativeCommons);
        defaults->setBool(commercialUse, kCommercialUse);
        defaults->setBool(derivativeWorks, kDerivativeWorks);
        setUp();
        // A missing option also reads as an empty string, so its presence is checked on its own.
        // The null string in the table's last row stands for "not in the map".
        QCOMPARE(scope_->searchOptions().contains(QMPhotoSearchLicense), !licenses.isNull());
        QCOMPARE(scope_->searchOptions().value(QMPhotoSearchLicense).toString(), licenses);
        // Built in the order of the group's items, because selectedItems() is compared as a list.
        QStringList shown;
        if (creativeCommons)
            shown << "PLLicenseItemCreativeCommons";
        if (commercialUse)
            shown << "PLLicenseItemAllowCommercialUse";
        if (derivativeWorks)
            shown << "PLLicenseItemAllowDerivatives";
        QCOMPARE(bar_->selectedItems(0), shown);
    }

    // A licence click after paging sends the search again, from page 1,
    // with the new licence list, on an emptied grid; it is saved.
    void licenceClickSendsAgainFromTheFirstPage()
    {
        setUp();
        searchAndWait(QStringLiteral("harbour"));
        // Moves the search on to page 2, so that the "1" checked below proves a return to the
        // first page and not merely a page number that never changed.
        search_->bumpCurrentSearchLimitAndRefreshSearch(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!search_->searchInProgress(), kWait);
        QCOMPARE(searches().size(), 2);

        click(QStringLiteral("PLLicenseItemAllowCommercialUse"), 0);
        // The options and the setting are up to date as soon as the click returns; only the
        // request has to be waited for.
        QCOMPARE(scope_->searchOptions().value(QMPhotoSearchLicense).toString(), QStringLiteral("7,4,6,5"));
        QVERIFY(UserDefaults::standardUserDefaults()->boolForKey(kCommercialUse));
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 3, kWait);
        const QUrlQuery query = searches().last();
        QCOMPARE(query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("license")), QStringLiteral("7,4,6,5"));
        QCOMPARE(query.queryItemValue(QStringLiteral("text")), QStringLiteral("harbour"));
        QTRY_VERIFY_WITH_TIMEOUT(!search_->searchInProgress(), kWait);

        // Creative Commons on while commercial use is on: the same list, but
        // the search is sent again and the flag saved.
        click(QStringLiteral("PLLicenseItemCreativeCommons"), 0);
        QVERIFY(UserDefaults::standardUserDefaults()->boolForKey(kCreativeCommons));
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 4, kWait);
        QCOMPARE(searches().last().queryItemValue(QStringLiteral("license")), QStringLiteral("7,4,6,5"));
        QTRY_VERIFY_WITH_TIMEOUT(!search_->searchInProgress(), kWait);

        // All off: no licence list at all.
        click(QStringLiteral("PLLicenseItemAllowCommercialUse"), 0);
        // Two clicks without a wait between them: each sends its own request, so the count goes
        // from 4 to 6, and the second one leaves all three flags off.
        click(QStringLiteral("PLLicenseItemCreativeCommons"), 0);
        QVERIFY(!scope_->searchOptions().contains(QMPhotoSearchLicense));
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 6, kWait);
        QVERIFY(!searches().last().hasQueryItem(QStringLiteral("license")));
    }

    void sortClickSendsAgainWithThatSort()
    {
        setUp();
        searchAndWait(QStringLiteral("harbour"));
        click(QStringLiteral("PLSortFieldRelevance"), 1);
        // The setting holds the sort field's constant, the same value that setUp() restores from
        // in storedSort().
        QCOMPARE(UserDefaults::standardUserDefaults()->stringForKey(kSortField), QMPhotoSearchSortFieldRelevance);
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 2, kWait);
        QCOMPARE(searches().last().queryItemValue(QStringLiteral("sort")), QStringLiteral("relevance"));
        QCOMPARE(searches().last().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(!search_->searchInProgress(), kWait);
        click(QStringLiteral("PLSortFieldDatePosted"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(searches().size(), 3, kWait);
        // Only the field is compared; the request adds a direction after it, which this test
        // leaves open.
        QVERIFY(searches().last().queryItemValue(QStringLiteral("sort")).startsWith(QStringLiteral("date-posted-")));
    }

    // A size click filters what is there; no request goes out.
    void sizeClickOnlyFilters()
    {
        setUp();
        searchAndWait(QStringLiteral("harbour"));
        // The whole result before the filter, from which the expected list is worked out.
        const QList<QMPhotoPtr> all = search_->photosReturnedFromSearch();
        click(QStringLiteral("1080"), 2);
        QCOMPARE(scope_->minimumEdgeLength(), 1080);
        QCOMPARE(UserDefaults::standardUserDefaults()->integerForKey(kMinimumSize), 1080);
        QList<QMPhotoPtr> kept;
        for (const QMPhotoPtr& photo : all) {
            const auto largest = photo->photoSizeLinks().largestAvailablePhotoLink();
            // The two edges are not treated alike: the width must be greater than the limit, while
            // the height may equal it. A photo of 1081 by 1080 stays and one of 1080 by 2000 goes,
            // as does a photo with no link at all.
            if (largest && largest->photoWidth() > 1080 && largest->photoHeight() >= 1080)
                kept.append(photo);
        }
        // Makes sure that the sample photos put the filter to work; if all of them passed, the
        // next comparison would hold without any filtering.
        QVERIFY(kept.size() < all.size());
        QCOMPARE(search_->photos(), kept);
        click(QStringLiteral("0"), 2);
        // Choosing "Any" brings back the full list in its old order, so the filter must not have
        // removed anything from the returned photos themselves.
        QCOMPARE(search_->photos(), all);
        QTest::qWait(200);
        // The one request is that of searchAndWait().
        QCOMPARE(searches().size(), 1);
    }

    // Before any term: the change is kept and saved, and nothing is sent.
    void changeBeforeAnySearchIsSavedOnly()
    {
        setUp();
        click(QStringLiteral("PLLicenseItemAllowDerivatives"), 0);
        click(QStringLiteral("PLSortFieldRelevance"), 1);
        click(QStringLiteral("720"), 2);
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        QVERIFY(defaults->boolForKey(kDerivativeWorks));
        // One click saves its own flag as on and must leave the other two off.
        QVERIFY(!defaults->boolForKey(kCreativeCommons) && !defaults->boolForKey(kCommercialUse));
        QCOMPARE(defaults->stringForKey(kSortField), QMPhotoSearchSortFieldRelevance);
        QCOMPARE(defaults->integerForKey(kMinimumSize), 720);
        QTest::qWait(200);
        QVERIFY(searches().isEmpty());

        // And the next start restores all of it.
        cleanup();
        // init() does not run in between, so the new controllers find the settings that the clicks
        // have saved.
        setUp();
        QCOMPARE(bar_->selectedItems(0), QStringList{"PLLicenseItemAllowDerivatives"});
        QCOMPARE(bar_->selectedItems(1), QStringList{"PLSortFieldRelevance"});
        QCOMPARE(bar_->selectedItems(2), QStringList{"720"});
        // The licence list itself is not among the saved settings; it is worked out again from the
        // flag for derivative works.
        QCOMPARE(scope_->searchOptions().value(QMPhotoSearchLicense).toString(), QStringLiteral("7,4,5,2,1"));
    }

    // The registered default shows the sort the request really uses.
    void registeredSortIsTheRequestsOwn()
    {
        // Keep this test after nothingStored(). Qt Test runs the slots in the order of their
        // declaration, and the defaults registered here are not taken away again, while
        // nothingStored() expects that none are registered.
        const QString plist = platform::Bundle::mainBundle().pathForResource(QStringLiteral("PelorinDefaults"),
                                                                            QStringLiteral("plist"));
        QVERIFY(UserDefaults::standardUserDefaults()->registerDefaultsFromPropertyList(plist));
        setUp();
        QCOMPARE(scope_->searchOptions().value(QMPhotoSearchSortField).toString(), QMPhotoSearchSortFieldInterestingness);
        QCOMPARE(bar_->selectedItems(1), QStringList{"PLSortFieldInterestingness"});
        // The sort is checked on the search controller as well, since those are the options that
        // go into the request.
        QCOMPARE(search_->searchOptionsForRequest().value(QMPhotoSearchSortField).toString(),
                 QMPhotoSearchSortFieldInterestingness);
    }

    void restorableState() { QCOMPARE(PLScopeBarController::restorableStateKeyPaths(), QStringList{"searchOptions"}); }
};

QTEST_MAIN(TestScopeBarController)
#include "tst_scopebarcontroller.moc"
