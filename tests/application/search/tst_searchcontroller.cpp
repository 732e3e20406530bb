// The search window's controller against the sample service: the request
// and its options, paging by the scroll wheel only, merging without
// duplicates, the result and failure alerts, re-sending after a scope change,
// the local filters, the coalesced reload and the zoom's sizes.
#include <QtTest>

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QScrollBar>
#include <QUrlQuery>
#include <QWheelEvent>

#include "SampleService.h"
#include "appkit/Alert.h"
#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"
#include "foundation/UserDefaults.h"
#include "grid/PLBrowserItem.h"
#include "grid/PLQueueManager.h"
#include "search/FlickrErrors.h"
#include "search/PLSearchController.h"
#include "support/AlertWaiting.h"

using sampleservice::FailureKind;
using sampleservice::FailureScope;
using sampleservice::SampleService;

namespace {

// The longest wait for an answer of the service, in milliseconds; it is used up only when a test
// fails.
constexpr int kWait = 20000;
// The number of photos asked for per page. init() stores it as the setting, and the expected
// counts are multiples of it.
constexpr int kPageSize = 24;

// The application delegate's answers to the photo service's questions.
class CredentialsDelegate : public QObject {
    Q_OBJECT
public:
    // Can be changed while a test runs: failures() points it at a failing host for a single
    // request and then sets it back.
    QString host;
    // Marked invokable so that the delegate can be asked by method name through Qt's meta-object,
    // without its type being known.
    Q_INVOKABLE QString applicationKey() const { return SampleService::sampleAPIKey(); }
    Q_INVOKABLE QString applicationSharedSecret() const { return SampleService::sampleSharedSecret(); }
    Q_INVOKABLE QString hostname() const { return host; }
};

// Counts the grid's reloads: every reload asks its data source for the count.
class CountingDataSource : public platform::ImageBrowserDataSource {
public:
    // The wrapped data source is not owned and has to outlive this object.
    explicit CountingDataSource(platform::ImageBrowserDataSource* inner) : inner_(inner) {}
    int numberOfItemsInImageBrowser(platform::ImageBrowserView* view) override
    {
        // Notes when the reload happened, in milliseconds of the clock, which a test must start
        // before the first reload it wants to measure. The count itself comes from the wrapped
        // source, so the grid behaves as usual.
        reloads.append(clock.elapsed());
        return inner_->numberOfItemsInImageBrowser(view);
    }
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView* view, int index) override
    {
        return inner_->imageBrowserItemAtIndex(view, index);
    }
    QElapsedTimer clock;
    QList<qint64> reloads;

private:
    platform::ImageBrowserDataSource* inner_;
};

// Makes a photo without the service. The link matters for its width and height, which the size
// filter reads; a width of 0 makes a photo with no links. canDownload and infoLoaded are separate
// because a photo may not be downloadable or may merely not be known to be.
QMPhotoPtr madePhoto(const QString& nsid, qint64 width = 1024, qint64 height = 768, bool canDownload = true,
                     bool infoLoaded = true)
{
    QMPhotoFields fields;
    fields.nsid = nsid;
    fields.title = QStringLiteral("Photo ") + nsid;
    fields.canDownload = canDownload;
    fields.hasDownloadedAdditionalInfo = infoLoaded;
    if (width > 0)
        fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks(
            {QMPhotoLink(0, QUrl(QStringLiteral("http://127.0.0.1:1/%1_l.jpg").arg(nsid)), width, height,
                         QStringLiteral("l"))});
    return QMPhoto::create(fields);
}

QString toString(const QList<qint64>& times)
{
    QStringList texts;
    for (qint64 time : times)
        texts.append(QString::number(time));
    return texts.join(QLatin1Char(' '));
}

QStringList idsOf(const QList<QMPhotoPtr>& photos)
{
    QStringList ids;
    for (const QMPhotoPtr& photo : photos)
        ids.append(photo->nsid());
    return ids;
}

} // namespace

// Feeds the controller in two ways. Some tests send real searches to the sample service and read
// the requests it has logged. Others set a term and hand pages straight to
// photoSearchDidDownloadPhotos(), which gives them full control over ids, sizes and repeats and
// needs no waiting. init() and cleanup() give each test a fresh window, grid and controller.
class TestSearchController : public QObject {
    Q_OBJECT

    SampleService service{sampleservice::SampleServiceOptions{300, false, {}}};
    CredentialsDelegate credentials;
    std::unique_ptr<QWidget> window;
    platform::ImageBrowserView* grid = nullptr;
    QLineEdit* field = nullptr;
    std::unique_ptr<PLSearchController> controller;
    platform::UserDefaults* defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // The search requests the service received, oldest first.
    QList<QUrlQuery> searches() const
    {
        QList<QUrlQuery> found;
        // The log can hold other calls too, so only those with the search method are counted.
        for (const auto& request : service.requests())
            if (request.query.queryItemValue(QStringLiteral("method")) == QLatin1String("flickr.photos.search"))
                found.append(request.query);
        return found;
    }
    bool waitForAnswer()
    {
        // Relies on the controller marking a search as in progress before the starting call
        // returns. With no search running it returns true at once, so a test that must prove that
        // a request was sent also checks searches().
        return QTest::qWaitFor([&] { return !controller->searchInProgress(); }, kWait);
    }
    // A wheel step down over the grid, as the user makes it.
    void wheelDown()
    {
        QWidget* viewport = grid->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        // An angle delta of 120 is one notch of a usual mouse wheel, and the minus sign makes it
        // go down. The event goes to the viewport, which is where a scroll area receives its wheel
        // events.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // The application's current event becomes a key press: what follows
    // happens without a wheel step.
    void forgetWheel()
    {
        // Letting go of Shift neither scrolls the grid nor types into the field, so it replaces
        // the wheel as the current event and has no other effect on the test.
        QKeyEvent key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &key);
        QVERIFY(!platform::CurrentEvent::isScrollWheel());
    }
    // Sets the scroll bar directly. The grid moves to the end just as it would by wheel, but no
    // wheel event is involved, which is the difference the paging rule turns on.
    void scrollToEndByScroller() { grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum()); }
    void closeAlerts()
    {
        for (platform::Alert* alert : platform::Alert::visibleAlerts())
            alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn);
        // An alert may take a turn of the event loop to go away after its button is pressed, so
        // this waits instead of checking at once.
        QTRY_VERIFY(platform::Alert::visibleAlerts().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0, true));
        credentials.host = service.hostname();
        platform::NibLoader::setApplicationDelegate(&credentials);
        // Has to be in place before the first event of a test, so that the steps of wheelDown()
        // and forgetWheel() are both noticed.
        platform::CurrentEvent::install();
    }

    void init()
    {
        // Stored afresh for each test, because some tests put other values there; this is why
        // cleanup() does not have to remove these two keys.
        defaults()->setInteger(kPageSize, QStringLiteral("PLPreferencesNumberOfResultsKey"));
        defaults()->setDouble(0.2, QStringLiteral("PLBrowserZoomFactor"));
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        grid = new platform::ImageBrowserView(window.get());
        grid->setGeometry(0, 0, 800, 600);
        field = new QLineEdit(window.get());
        field->setGeometry(0, 600, 800, 30);
        window->resize(800, 630);
        controller = std::make_unique<PLSearchController>();
        controller->setWindow(window.get());
        controller->setImageBrowser(grid);
        controller->setSearchScrollView(grid);
        controller->setSearchField(field);
        controller->awakeFromNib();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Comes after the set-up and the wait for the window, so that nothing from that time is
        // counted or answered with a failure.
        service.clearRequests();
        service.clearFailure();
        forgetWheel();
    }

    void cleanup()
    {
        // The alerts are closed while their controller still exists, and the controller goes
        // before the window and grid to which it was given plain pointers.
        closeAlerts();
        controller.reset();
        window.reset();
        // The queue is shared by the whole program, so loads left over from this test would
        // otherwise run into the next one.
        PLQueueManager::sharedManager().flushThumbnailQueue();
        for (const QString& key : {QStringLiteral("PLSuppressNoResultsAlertPreferenceKey"),
                                   QStringLiteral("PLSuppressNoMoreResultsAlertPreferenceKey"),
                                   QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey"),
                                   QStringLiteral("PLTextSearchScopePreferenceKey")})
            defaults()->removeObjectForKey(key);
    }

    void firstPageAsksPageOneWithTheOptions_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("termParameter");
        QTest::addColumn<QString>("otherParameter");
        QTest::newRow("free text") << 8080 << "text" << "tags";
        // Of the values tried, only 8081 searches by tags; 0 is treated like 8080. The term must
        // go out under one parameter and the other must be absent.
        QTest::newRow("tags") << 8081 << "tags" << "text";
        QTest::newRow("another scope value is free text") << 0 << "text" << "tags";
    }
    void firstPageAsksPageOneWithTheOptions()
    {
        QFETCH(int, scope);
        QFETCH(QString, termParameter);
        QFETCH(QString, otherParameter);
        defaults()->setInteger(scope, QStringLiteral("PLTextSearchScopePreferenceKey"));
        // Called a second time, since init() had already called it before the scope was stored.
        controller->awakeFromNib();
        field->setText(QStringLiteral("sample"));
        controller->performSearch(field);
        // Checked before the event loop runs again, which is the very thing that waitForAnswer()
        // depends on.
        QVERIFY(controller->searchInProgress());
        QVERIFY(waitForAnswer());

        const QList<QUrlQuery> sent = searches();
        QCOMPARE(sent.size(), 1);
        const QUrlQuery& query = sent.first();
        QCOMPARE(query.queryItemValue(termParameter), QStringLiteral("sample"));
        QVERIFY(!query.hasQueryItem(otherParameter));
        QCOMPARE(query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue(QStringLiteral("per_page")), QString::number(kPageSize));
        QVERIFY(query.queryItemValue(QStringLiteral("sort")).startsWith(QStringLiteral("interestingness")));
        QCOMPARE(query.queryItemValue(QStringLiteral("media")), QStringLiteral("photos"));
        // The commas of the list may be percent-encoded in the query, so it is decoded fully
        // before it is split.
        const QStringList extras = query.queryItemValue(QStringLiteral("extras"), QUrl::FullyDecoded).split(QLatin1Char(','));
        for (const QString& extra : QStringList{"license", "owner_name", "usage", "views", "url_t", "url_o"})
            QVERIFY2(extras.contains(extra), qPrintable(extra));
        // No scope bar controller is attached in these tests, so there is no source for a licence
        // option.
        QVERIFY(!query.hasQueryItem(QStringLiteral("license")));

        QCOMPARE(controller->photos().size(), kPageSize);
        QCOMPARE(controller->photosReturnedFromSearch().size(), kPageSize);
        QCOMPARE(controller->browserItems().size(), kPageSize);
        // The number of photos that were there before this page arrived, hence 0 for a first page.
        QCOMPARE(controller->countBeforeDownload(), quint64(0));
        QCOMPARE(controller->currentSearchPage(), qint64(1));
        QVERIFY(!controller->noMoreResults());
        // The request object is let go once its answer is in.
        QVERIFY(!controller->searcher());
        QCOMPARE(grid->numberOfItems(), kPageSize);
        // The cast gives both sides the same type; a pointer to a base class may differ in value
        // from one to the whole object.
        for (const QMPhotoPtr& photo : controller->photos())
            QCOMPARE(photo->delegate(), static_cast<QMPhotoDelegate*>(controller.get()));
    }

    void termIsEncodedOnce()
    {
        controller->searchWithSearchTerm(QStringLiteral("fox & hound"));
        QVERIFY(waitForAnswer());
        QCOMPARE(searches().size(), 1);
        // Sent without encoding, the ampersand would end the parameter after "fox ". Encoded
        // twice, the single decoding here would leave "fox %26 hound".
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
                 QStringLiteral("fox & hound"));
        QCOMPARE(controller->searchTerm(), QStringLiteral("fox & hound"));
    }

    void emptyTermSendsNothing()
    {
        field->setText(QString());
        // Tries both ways into a search, the field's action and the direct call.
        controller->performSearch(field);
        controller->searchWithSearchTerm(QString());
        QVERIFY(!controller->searchInProgress());
        QTest::qWait(100);
        QVERIFY(searches().isEmpty());
    }

    void onlyTheWheelAtTheEndFetchesTheNextPage()
    {
        controller->searchWithSearchTerm(QStringLiteral("sample"));
        QVERIFY(waitForAnswer());
        const auto firstItems = controller->browserItems();
        // The grid must have something to scroll, or every wheel step would count as one at the
        // end and the checks below would prove nothing.
        QVERIFY(grid->verticalScrollBar()->maximum() > 0);

        // The scroller and the keyboard reach the end and fetch nothing.
        scrollToEndByScroller();
        QTest::keyClick(grid, Qt::Key_Home);
        QTest::keyClick(grid, Qt::Key_End);
        QApplication::processEvents();
        // Still only the first page's request, although the grid has been at its end twice.
        QCOMPARE(searches().size(), 1);
        QVERIFY(!controller->searchInProgress());

        // A wheel step away from the end fetches nothing either.
        grid->verticalScrollBar()->setValue(0);
        wheelDown();
        forgetWheel();
        QApplication::processEvents();
        QCOMPARE(searches().size(), 1);

        // At the end, it asks for page 2 with the same options.
        scrollToEndByScroller();
        wheelDown();
        forgetWheel();
        // The step at the end starts the request directly, so the state shows before any further
        // event is handled.
        QVERIFY(controller->searchInProgress());
        QVERIFY(waitForAnswer());
        QList<QUrlQuery> sent = searches();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].queryItemValue(QStringLiteral("page")), QStringLiteral("2"));
        for (const QString& key : QStringList{"text", "per_page", "sort", "extras", "media"})
            QCOMPARE(sent[1].queryItemValue(key), sent[0].queryItemValue(key));

        const QList<QMPhotoPtr> merged = controller->photosReturnedFromSearch();
        QCOMPARE(merged.size(), 2 * kPageSize);
        const QStringList ids = idsOf(merged);
        // A set drops repeats, so 48 distinct ids among 48 photos mean that no photo came twice.
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 2 * kPageSize);
        // Page 2 arrived when 24 photos were already there, so this is also the index of the first
        // new one.
        QCOMPARE(controller->countBeforeDownload(), quint64(kPageSize));
        // Earlier photos keep their items.
        const auto items = controller->browserItems();
        for (auto it = firstItems.cbegin(); it != firstItems.cend(); ++it)
            QCOMPARE(items.value(it.key()), it.value());
        QCOMPARE(grid->numberOfItems(), 2 * kPageSize);
    }

    void noPagingWhileARequestRunsOrAfterTheEnd()
    {
        controller->searchWithSearchTerm(QStringLiteral("sample"));
        scrollToEndByScroller();
        wheelDown();   // the first page is still on its way
        forgetWheel();
        QVERIFY(waitForAnswer());
        QCOMPARE(searches().size(), 1);

        // Set by hand so that this flag alone is tested, without the empty page and the alert that
        // otherwise come with it.
        controller->setNoMoreResults(true);
        scrollToEndByScroller();
        wheelDown();
        forgetWheel();
        QApplication::processEvents();
        QCOMPARE(searches().size(), 1);
    }

    void aShortFirstPageStillPagesByWheel()
    {
        // Stored after awakeFromNib() has run, so the test also shows that the page size is read
        // when a request is made.
        defaults()->setInteger(4, QStringLiteral("PLPreferencesNumberOfResultsKey"));
        controller->searchWithSearchTerm(QStringLiteral("sample"));
        QVERIFY(waitForAnswer());
        // Without a scroll range the grid is at its end from the start, and a wheel step must ask
        // for the next page although nothing moves.
        QCOMPARE(grid->verticalScrollBar()->maximum(), 0);   // nothing to scroll
        wheelDown();
        forgetWheel();
        QVERIFY(waitForAnswer());
        QCOMPARE(searches().size(), 2);
        QCOMPARE(searches()[1].queryItemValue(QStringLiteral("page")), QStringLiteral("2"));
    }

    void merging_data()
    {
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("merged");
        // The result keeps the order of first appearance: {1, 2, 3} followed by {2, 4, 1} gives 1,
        // 2, 3, 4, with only 4 added. Repeats are dropped within the earlier list and within the
        // page as well as between the two.
        QTest::newRow("disjoint") << QStringList{"1", "2"} << QStringList{"3"} << QStringList{"1", "2", "3"};
        QTest::newRow("page repeats earlier photos") << QStringList{"1", "2", "3"} << QStringList{"2", "4", "1"}
                                                     << QStringList{"1", "2", "3", "4"};
        QTest::newRow("same photo twice in a page") << QStringList{"1"} << QStringList{"5", "5", "6", "5"}
                                                    << QStringList{"1", "5", "6"};
        QTest::newRow("duplicates in the earlier list") << QStringList{"1", "1", "2"} << QStringList{}
                                                        << QStringList{"1", "2"};
        QTest::newRow("nothing yet") << QStringList{} << QStringList{"7", "8"} << QStringList{"7", "8"};
        QTest::newRow("both empty") << QStringList{} << QStringList{} << QStringList{};
    }
    void merging()
    {
        QFETCH(QStringList, earlier);
        QFETCH(QStringList, page);
        QFETCH(QStringList, merged);
        QList<QMPhotoPtr> a, b;
        for (const QString& id : earlier)
            a.append(madePhoto(id));
        for (const QString& id : page)
            b.append(madePhoto(id));
        const QList<QMPhotoPtr> result = PLSearchController::uniquelyMergePhotoArray(a, b);
        QCOMPARE(idsOf(result), merged);
        // The first occurrence's object stays.
        for (const QMPhotoPtr& photo : result) {
            // Finds the first photo of the earlier list with this id; the merged list must hold
            // that very object and not a later copy. Photos that come only from the page have no
            // such match and are not compared.
            const auto first = std::find_if(a.cbegin(), a.cend(), [&](const QMPhotoPtr& p) { return p->nsid() == photo->nsid(); });
            if (first != a.cend())
                QCOMPARE(photo, *first);
        }
    }

    void aPageThatRepeatsPhotosAddsEachOnce()
    {
        controller->setSearchTerm(QStringLiteral("made"));
        controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto("1"), madePhoto("2"), madePhoto("3")});
        const auto items = controller->browserItems();
        // The same id as the second photo but another object, so the checks can tell which of the
        // two was kept.
        const QMPhotoPtr again = madePhoto("2");
        controller->photoSearchDidDownloadPhotos(nullptr, {again, madePhoto("4"), madePhoto("4")});
        QCOMPARE(idsOf(controller->photos()), (QStringList{"1", "2", "3", "4"}));
        QVERIFY(controller->photos().at(1) != again);
        QCOMPARE(controller->browserItems().value("2"), items.value("2"));
        QCOMPARE(controller->browserItems().size(), 4);
        // Counts the photos before the second page, which were 3; that the page then added only
        // one makes no difference.
        QCOMPARE(controller->countBeforeDownload(), quint64(3));
    }

    void resultAlerts_data()
    {
        QTest::addColumn<bool>("photosShown");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("suppressionKey");
        // The same empty page leads to one alert or the other, depending on whether photos from an
        // earlier page are already shown. Each alert has a setting of its own that silences it.
        QTest::newRow("empty first page") << false << "No Results"
                                          << "Your search returned no results. Try using more search terms and less "
                                             "restrictive license filters."
                                          << "PLSuppressNoResultsAlertPreferenceKey";
        QTest::newRow("empty page after photos") << true << "No More Results" << "Pelorin could find no further results."
                                                 << "PLSuppressNoMoreResultsAlertPreferenceKey";
    }
    void resultAlerts()
    {
        QFETCH(bool, photosShown);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QString, suppressionKey);
        controller->setSearchTerm(QStringLiteral("made"));
        if (photosShown)
            controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto("1"), madePhoto("2")});
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());
        controller->photoSearchDidDownloadPhotos(nullptr, {});
        platform::Alert* alert = testsupport::waitForAlert(message);
        QVERIFY(alert);
        // Exactly one alert, so the two kinds never show together for one empty page.
        QCOMPARE(platform::Alert::visibleAlerts().size(), 1);
        QCOMPARE(alert->informativeText(), informative);
        QCOMPARE(alert->buttonTitles(), QStringList{"OK"});
        QVERIFY(alert->showsSuppressionButton());
        QVERIFY(controller->noMoreResults());
        QCOMPARE(controller->photos().size(), photosShown ? 2 : 0);

        // The wheel fetches nothing until the next request.
        scrollToEndByScroller();
        wheelDown();
        forgetWheel();
        QVERIFY(!controller->searchInProgress());

        // Ticking the box silences it from now on.
        alert->suppressionButton()->setChecked(true);
        QVERIFY(alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn));
        QTRY_VERIFY(defaults()->boolForKey(suppressionKey));
        // The same empty page once more: with the setting stored, it must pass without an alert.
        controller->photoSearchDidDownloadPhotos(nullptr, {});
        QTest::qWait(50);
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());

        // A new request clears the exhausted state.
        controller->refreshSearchMaintainingScrollPosition(false, false);
        // Cleared when the request is made, before any answer has come.
        QVERIFY(!controller->noMoreResults());
    }

    void nothingFoundByTheService()
    {
        controller->searchWithSearchTerm(QStringLiteral("nosuchwordanywhere"));
        QVERIFY(waitForAnswer());
        QVERIFY(testsupport::waitForAlert(QStringLiteral("No Results")));
        // This wait is expected to run out in full, so it is kept short.
        QVERIFY(!testsupport::waitForAlert(QStringLiteral("No More Results"), 50));
        QVERIFY(controller->noMoreResults());
    }

    void aPageHiddenByTheFiltersShowsNoResults()
    {
        defaults()->setBool(true, QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey"));
        // Makes the controller read the setting that was stored just before.
        controller->awakeFromNib();
        controller->setSearchTerm(QStringLiteral("made"));
        controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto("1", 100, 100, false)});
        // The alert goes by what is left after filtering: the page did bring a photo, but it may
        // not be downloaded, so the grid stays empty. The photo and its item are kept all the
        // same, as the two counts of 1 below show.
        QVERIFY(testsupport::waitForAlert(QStringLiteral("No Results")));
        QVERIFY(controller->noMoreResults());
        QCOMPARE(controller->photosReturnedFromSearch().size(), 1);
        QCOMPARE(controller->browserItems().size(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("argument");
        QTest::addColumn<bool>("serviceError");
        // The last column tells whether the alert should carry the texts made for service errors.
        // Code 113 is marked as such an error but has no texts of its own, so failures() singles
        // it out.
        QTest::newRow("service unavailable (105)") << int(FailureKind::ErrorCode) << 105 << true;
        QTest::newRow("invalid API key (100)") << int(FailureKind::ErrorCode) << 100 << true;
        QTest::newRow("a code without texts (113)") << int(FailureKind::ErrorCode) << 113 << true;
        QTest::newRow("a captive portal's page") << int(FailureKind::HTMLPage) << 0 << true;
        QTest::newRow("HTTP 500") << int(FailureKind::HTTPStatus) << 500 << false;
    }
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(int, argument);
        QFETCH(bool, serviceError);
        controller->setSearchTerm(QStringLiteral("made"));
        // One photo comes first, so that the failing request is for page 2 and there is something
        // that a failure could wrongly remove.
        controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto("1")});
        // The failing host answers this request only.
        credentials.host = service.failingHostname(FailureKind(kind), argument);
        controller->bumpCurrentSearchLimitAndRefreshSearch(nullptr);
        credentials.host = service.hostname();
        QVERIFY(waitForAnswer());
        QVERIFY(!controller->searcher());
        QVERIFY(!controller->noMoreResults());
        QCOMPARE(controller->currentSearchPage(), qint64(2));
        QCOMPARE(controller->photos().size(), 1);   // nothing undone
        QTRY_COMPARE(platform::Alert::visibleAlerts().size(), 1);
        platform::Alert* alert = platform::Alert::visibleAlerts().first();
        QVERIFY(!alert->showsSuppressionButton());
        if (serviceError && argument != 113) {
            // An HTML page instead of an answer carries no error code, and the alert then uses the
            // texts for -1.
            const qint64 code = kind == int(FailureKind::ErrorCode) ? argument : -1;
            const platform::Error texts = FlickrErrors::humanReadableFlickrSearchError(
                platform::Error(QMFlickrErrorDomain, code));
            QCOMPARE(alert->messageText(), texts.localizedDescription());
            // The expected text is put together from the same error lookup: the reason, an empty
            // line, then the suggestion.
            QCOMPARE(alert->informativeText(),
                     texts.localizedFailureReason() + QStringLiteral("\n\n") + texts.localizedRecoverySuggestion());
            QVERIFY(alert->informativeText().contains(QStringLiteral("Code: %1").arg(code)));
        } else {
            // The wording is not fixed for these cases; what matters is that the alert says
            // something.
            QVERIFY(!alert->messageText().isEmpty());
        }
        // The next step asks for the page after the failed one.
        closeAlerts();
        controller->bumpCurrentSearchLimitAndRefreshSearch(nullptr);
        QVERIFY(waitForAnswer());
        // The failed request had already moved the page number to 2 and the failure did not take
        // it back, so the next step asks for page 3.
        QCOMPARE(searches().last().queryItemValue(QStringLiteral("page")), QStringLiteral("3"));
    }

    void aScopeChangeAsksForPageOneOfTheNewResults()
    {
        field->setText(QStringLiteral("sample"));
        controller->performSearch(field);
        QVERIFY(waitForAnswer());
        for (int step = 0; step < 3; ++step) {
            // One page from the search and three more steps give 4 * 24 = 96 photos, well within
            // the 300 that the service holds.
            controller->bumpCurrentSearchLimitAndRefreshSearch(controller.get());
            QVERIFY(waitForAnswer());
        }
        QCOMPARE(controller->photos().size(), 4 * kPageSize);
        // This copy keeps the old items alive after the controller has dropped them, so their
        // state can still be looked at below.
        const auto oldItems = controller->browserItems();
        service.clearRequests();

        // The scope bar's licence or sort change.
        field->setText(QStringLiteral("sample photo"));
        controller->refreshSearchMaintainingScrollPosition(false);
        // The old photos go when the request is sent, not when its answer arrives, so results of
        // two scopes are never mixed on screen.
        QVERIFY(controller->photos().isEmpty());
        QCOMPARE(grid->numberOfItems(), 0);
        QVERIFY(waitForAnswer());
        QCOMPARE(searches().size(), 1);
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
                 QStringLiteral("sample photo"));
        QCOMPARE(controller->photos().size(), kPageSize);
        QCOMPARE(controller->countBeforeDownload(), quint64(0));
        for (const PLBrowserItemPtr& item : oldItems)
            QVERIFY(!item->representationForSize(1));   // the old items' files are gone
    }

    void aReplacedRequestNeverAnswers()
    {
        controller->searchWithSearchTerm(QStringLiteral("sample"));
        controller->searchWithSearchTerm(QStringLiteral("tenth"));
        QVERIFY(waitForAnswer());
        // Leaves time for a late answer to the first search, which would have to show up by now.
        QTest::qWait(200);
        for (const QMPhotoPtr& photo : controller->photos())
            QVERIFY(service.photoWithID(photo->nsid())->tags.contains(QStringLiteral("tenth")));
        // One page only: had the first search been answered and merged as well, there would be
        // more photos, or some without the tag.
        QCOMPARE(controller->photos().size(), kPageSize);
        QCOMPARE(controller->searchTerm(), QStringLiteral("tenth"));
    }

    void minimumEdge_data()
    {
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<bool>("kept");
        // The width has to be greater than the minimum while the height may equal it: 1080 by 2000
        // is dropped and 1081 by 1080 is kept. With no links there is no size to judge, so even a
        // minimum of 1 drops the photo.
        QTest::newRow("width equal to the minimum") << qint64(1080) << qint64(1080) << qint64(2000) << false;
        QTest::newRow("height equal to the minimum") << qint64(1080) << qint64(1081) << qint64(1080) << true;
        QTest::newRow("height below") << qint64(1080) << qint64(2000) << qint64(1079) << false;
        QTest::newRow("no links") << qint64(1) << qint64(0) << qint64(0) << false;
    }
    void minimumEdge()
    {
        QFETCH(qint64, minimum);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(bool, kept);
        // The large photos on either side must pass in every row, which shows that only the middle
        // one is judged and that the order stays.
        const QList<QMPhotoPtr> photos{madePhoto("a", 5000, 5000), madePhoto("b", width, height), madePhoto("c", 4000, 4000)};
        const QList<QMPhotoPtr> result = PLSearchController::photosWithMinimumEdgeLength(photos, minimum);
        QCOMPARE(idsOf(result), kept ? (QStringList{"a", "b", "c"}) : (QStringList{"a", "c"}));
    }

    void downloadableOnly()
    {
        // The third photo is not marked as downloadable either, but its details have not been
        // loaded yet. The filter drops a photo only when it is known to be refused, so this one
        // stays.
        const QList<QMPhotoPtr> photos{madePhoto("allowed", 100, 100, true), madePhoto("refused", 100, 100, false),
                                       madePhoto("not known yet", 100, 100, false, false)};
        QCOMPARE(idsOf(PLSearchController::downloadablePhotosInArray(photos)),
                 (QStringList{"allowed", "not known yet"}));
        // With both filters off the grid shows every merged photo.
        controller->setSearchTerm(QStringLiteral("made"));
        controller->photoSearchDidDownloadPhotos(nullptr, photos);
        QCOMPARE(controller->photos(), controller->photosReturnedFromSearch());
        controller->setShowDownloadableImagesOnly(true);
        // The shown list is worked out anew from the merged one, so photos can come and go with
        // the filters without another request.
        controller->filterSearch();
        QCOMPARE(idsOf(controller->photos()), (QStringList{"allowed", "not known yet"}));
    }

    void coalescedReload()
    {
        CountingDataSource counter(controller.get());
        grid->setDataSource(&counter);
        counter.clock.start();

        // A burst ends in one reload, 0.08 s after its last call.
        for (int i = 0; i < 5; ++i)
            controller->scheduleBrowserRefresh();
        const qint64 lastCall = counter.clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(counter.reloads.size(), 1, 2000);
        // Ten milliseconds less than the delay of 80, since a timer may fire a little early.
        QVERIFY(counter.reloads.first() - lastCall >= 70);
        // Well beyond the delay, so a second reload from the same burst would have been counted.
        QTest::qWait(200);
        QCOMPARE(counter.reloads.size(), 1);

        // Calls 0.05 s apart for a second and a half: the grid still reloads
        // at least every quarter second (plus the timer's slack under load).
        counter.reloads.clear();
        QList<qint64> calls;
        // Every call comes before the 80 ms of the one before it are over, so a delay that merely
        // started again each time would not end until the burst did. The burst lasts about 30 * 50
        // = 1500 ms, in which a reload every 250 ms makes about six; the test asks for four, to
        // allow for a busy machine.
        for (int i = 0; i < 30; ++i) {
            calls.append(counter.clock.elapsed());
            controller->scheduleBrowserRefresh();
            QTest::qWait(50);
        }
        // Waits for the reload that follows the last call, so that the final change is shown too;
        // the message lists both series of times when it does not come.
        QTRY_VERIFY2_WITH_TIMEOUT(!counter.reloads.isEmpty() && counter.reloads.last() >= calls.last(),
                                  qPrintable(QStringLiteral("calls %1, reloads %2").arg(toString(calls), toString(counter.reloads))), 2000);
        QVERIFY2(counter.reloads.size() >= 4, qPrintable(QString::number(counter.reloads.size())));
        // Measured from the first call on, so the time up to the first reload is checked like
        // every later gap.
        qint64 previous = calls.first();
        for (qint64 reload : std::as_const(counter.reloads)) {
            QVERIFY2(reload - previous < 450, qPrintable(QStringLiteral("%1 ms without a reload").arg(reload - previous)));
            previous = reload;
        }
        grid->setDataSource(controller.get());
    }

    void thumbnailsShowAsTheyArriveWithoutAReload()
    {
        // The page's own reload puts its items on screen; the thumbnails that
        // arrive after it show in their cells as they come, without another
        // reload of the grid (each reload asks the data source for the count).
        platform::OperationQueue* thumbnails = PLQueueManager::sharedManager().thumbnailQueue();
        CountingDataSource counter(controller.get());
        // Runs on every way out, including a failed check. It is declared after the counter and so
        // runs before the counter is destroyed, which means the grid is never left with a data
        // source that is gone; the shared queue is also set going again for later tests.
        const auto restore = qScopeGuard([&] {
            thumbnails->setSuspended(false);
            grid->setDataSource(controller.get());
        });
        // Holds the thumbnails back until the page's own reload is over and the counter is in
        // place; otherwise some could arrive unobserved.
        thumbnails->setSuspended(true);
        field->setText(QStringLiteral("sample"));
        controller->performSearch(field);
        QVERIFY(waitForAnswer());
        grid->setDataSource(&counter);
        counter.clock.start();
        // The cells on screen whose photos have images to show (the service
        // has photos without any).
        QList<int> visible;
        for (int index : grid->visibleItemIndexes()) {
            const auto item = std::dynamic_pointer_cast<PLBrowserItem>(grid->cellForItemAtIndex(index)->representedItem());
            QVERIFY(item);
            if (!item->photo()->photoSizeLinks().isEmpty())
                visible.append(index);
        }
        QVERIFY(visible.size() > 4);
        // With the queue stopped, no cell may have an image yet, so every change seen below comes
        // from a thumbnail that arrived later.
        for (int index : visible)
            QCOMPARE(grid->cellForItemAtIndex(index)->cellState(), platform::ImageBrowserCell::ImageStateNoImage);
        thumbnails->setSuspended(false);
        // Writes the state of each cell as one digit, so with six cells the test waits for
        // "222222", and a failure shows which cells are behind.
        const auto states = [&] {
            QString text;
            for (int index : visible)
                text += QString::number(grid->cellForItemAtIndex(index)->cellState());
            return text;
        };
        QTRY_COMPARE_WITH_TIMEOUT(states(), QString(visible.size(), QLatin1Char('2')), kWait);
        QTest::qWait(150);   // a coalesced reload would have come by now
        QVERIFY2(counter.reloads.isEmpty(), qPrintable(toString(counter.reloads)));
    }

    void zoomSizes_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("size");
        QTest::newRow("0.2") << 0.2 << 1;
        QTest::newRow("0.5") << 0.5 << 2;
        QTest::newRow("0.7") << 0.7 << 3;
        // The results fit size 1 below 0.33, size 2 strictly between 0.33 and 0.66, and size 3 for
        // the rest. Both limits themselves therefore give 3, and so does a value that is not a
        // number, for which every comparison is false.
        QTest::newRow("exactly 0.33") << 0.33 << 3;
        QTest::newRow("exactly 0.66") << 0.66 << 3;
        // The nearest single-precision value to 0.33 is slightly greater than the double, about
        // 0.330000013, so it falls into the middle range and not on the limit.
        QTest::newRow("single-precision 0.33") << double(0.33f) << 2;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 3;
    }
    void zoomSizes()
    {
        QFETCH(double, zoom);
        QFETCH(int, size);
        QCOMPARE(PLSearchController::sizeForZoomValue(zoom), size);
    }

    void zoomChangesEveryItemsSize()
    {
        controller->setSearchTerm(QStringLiteral("made"));
        controller->photoSearchDidDownloadPhotos(nullptr, {madePhoto("1"), madePhoto("2")});
        grid->setZoomValue(0.7f);
        for (const PLBrowserItemPtr& item : controller->browserItems())
            QCOMPARE(item->preferredSize() == 3 || item->preferredSizeAfterThumbnailHasLoaded() == 3, true);
        // Another object's or key's notification changes nothing.
        grid->setZoomValue(0.1f);
        QObject other;
        const auto before = controller->browserItems().value("1")->preferredSizeAfterThumbnailHasLoaded();
        // First the right key path from a foreign object, then the right object with another key
        // path: the controller must compare both before it touches the items.
        controller->observeValueForKeyPath(QStringLiteral("zoomValue"), &other);
        controller->observeValueForKeyPath(QStringLiteral("cellsStyleMask"), grid);
        QCOMPARE(controller->browserItems().value("1")->preferredSizeAfterThumbnailHasLoaded(), before);
    }

    void aNewPageKeepsTheSelection()
    {
        controller->setSearchTerm(QStringLiteral("made"));
        QList<QMPhotoPtr> first;
        for (int i = 0; i < 30; ++i)
            first.append(madePhoto(QString::number(i)));
        controller->photoSearchDidDownloadPhotos(nullptr, first);
        grid->setSelectionIndexes({2, 7});
        QList<QMPhotoPtr> second;
        for (int i = 30; i < 60; ++i)
            second.append(madePhoto(QString::number(i)));
        controller->photoSearchDidDownloadPhotos(nullptr, second);
        // New photos are added after the old ones, so the same indexes still stand for the same
        // photos.
        QCOMPARE(grid->selectionIndexes(), (QList<int>{2, 7}));
        QCOMPARE(controller->countBeforeDownload(), quint64(30));
        // The new page begins at index 30, the count before the download, and the grid has moved
        // far enough to show its second item.
        QVERIFY(grid->visibleItemIndexes().contains(31));
    }

    void menuTicks()
    {
        QMenu menu;
        for (int tag : {0, 1, 2}) {
            // The actions are not made checkable here, so one can only read as checked if the
            // function sees to that as well.
            QAction* item = menu.addAction(QString::number(tag));
            item->setProperty("tag", tag);
        }
        PLSearchController::selectMenuItemWithTag(1, &menu);
        QCOMPARE(menu.actions().at(0)->isChecked(), false);
        QCOMPARE(menu.actions().at(1)->isChecked(), true);
        // No action has the tag 9, so the tick that the first call gave to tag 1 must go and no
        // other may take its place.
        PLSearchController::selectMenuItemWithTag(9, &menu);
        for (QAction* item : menu.actions())
            QVERIFY(!item->isChecked());
    }
};

QTEST_MAIN(TestSearchController)
#include "tst_searchcontroller.moc"
