// QMPhotoSearch and QMAccount against the sample service on the loopback address.
#include <QtTest>

#include "quellmark/QMAccount.h"
#include "quellmark/QMPhotoSearch.h"
#include "quellmark/QMURLEncoding.h"
#include "SampleService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

using sampleservice::FailureKind;
using sampleservice::SampleService;

namespace {

// In milliseconds. The QTRY macros poll while running the event loop and return as soon as their
// condition holds, so a passing test does not spend this time.
constexpr int kWait = 20000; // generous; only a hang fails

// Keeps the outcome of the latest callback so a test can inspect it after the wait. Nothing is
// reset between callbacks: a success leaves an earlier error in place, and a failure leaves
// earlier photos, so a test that reuses a recorder after a failure must clear the error itself.
class SearchRecorder : public QMPhotoSearchDelegate {
public:
    explicit SearchRecorder(QString host) : host_(std::move(host)) {}
    QString applicationKey() override { ++credentialQueries; return key; }
    QString applicationSharedSecret() override { return SampleService::sampleSharedSecret(); }
    QString hostname() override { return host_; }
    void photoSearchDidDownloadPhotos(QMPhotoSearch* search, const QList<QMPhotoPtr>& p) override
    {
        // A failed check returns from this callback before the count goes up, so the waiting test
        // then also runs into its timeout.
        QVERIFY(QThread::currentThread() == qApp->thread());
        lastSearch = search;
        photos = p;
        ++callbacks;
        // Deletion comes last, after the results are stored. The recorder is a separate object, so
        // its members stay readable once the search is gone.
        if (deleteOnCallback)
            delete search;
    }
    void photoSearchFailedDownloadPhotosWithError(QMPhotoSearch* search, const platform::Error& e) override
    {
        lastSearch = search;
        error = e;
        ++callbacks;
        if (deleteOnCallback)
            delete search;
    }

    // Handed out each time applicationKey() is asked, so a test that wants another key must assign
    // it before starting the search.
    QString key = SampleService::sampleAPIKey();
    QString host_;
    QList<QMPhotoPtr> photos;
    platform::Error error;
    // Outlives the object it names, since the search is deleted by the time run() returns.
    // Afterwards it can only tell that a callback came; it must not be dereferenced.
    QMPhotoSearch* lastSearch = nullptr;
    int callbacks = 0;
    int credentialQueries = 0;
    bool deleteOnCallback = false;
};

class AccountRecorder : public QMAccountDelegate {
public:
    explicit AccountRecorder(QString host) : host_(std::move(host)) {}
    QString applicationKey() override { return SampleService::sampleAPIKey(); }
    QString applicationSharedSecret() override { return SampleService::sampleSharedSecret(); }
    QString hostname() override { return host_; }
    void accountDidDownloadAdditionalInfo(QMAccount*) override { ++successes; }
    void account(QMAccount*, const platform::Error& e) override
    {
        error = e;
        ++failures;
    }
    // Not fixed for the recorder's life: a test may change it between two requests of one account
    // to send the second one to another host.
    QString host_;
    platform::Error error;
    int successes = 0;
    int failures = 0;
};

// Options shared by the searches here. Pages count from 1, and the caller still has to add a text
// or tags term. Inserting a key again replaces the value given here, which is how tests change the
// sort field, page or page size.
QVariantMap baseOptions(int page, int perPage)
{
    return {
        {QMPhotoSearchSortField, QMPhotoSearchSortFieldInterestingness},
        {QMPhotoSearchExtras, QStringList{QMPhotoSearchExtrasFieldSizeLinks, QMPhotoSearchExtrasFieldLicense,
                                          QMPhotoSearchExtrasFieldOwnerName, QMPhotoSearchExtrasFieldUsage,
                                          QMPhotoSearchExtrasFieldViews}},
        {QMPhotoSearchSortDirection, 1},
        {QMPhotoSearchMediaType, QMPhotoSearchMediaTypePhotos},
        {QMPhotoSearchResultSetSizeLimit, qint64(perPage)},
        {QMPhotoSearchStartPage, qint64(page)},
    };
}

} // namespace

// Checks the search and account clients end to end: a test starts a real request, waits for its
// delegate callback, then compares the result with the sample service's own catalogue and with the
// requests the service recorded. One service is started before the first test and shared by all of
// them, so its recorded requests and switched-on failures are cleared before each data row.
// Searches mostly go through run(), which expects exactly one callback; tests about clearing a
// delegate or replacing a request drive the objects themselves.
class TestSearch : public QObject {
    Q_OBJECT

    SampleService service;

    // Runs one search to its callback.
    void run(SearchRecorder& recorder, const QVariantMap& options)
    {
        // Created anew for each run, so no state of an earlier search can affect this one. A
        // failed check below returns from run() only; the calling test goes on with its next line.
        auto* search = new QMPhotoSearch(&recorder, this);
        // Taken before the search starts, so a recorder can serve several runs and each waits for
        // its own callback.
        const int before = recorder.callbacks;
        search->searchWithOptions(options);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.callbacks > before, kWait);
        // The wait ends on any increase; this comparison catches two callbacks that arrive in the
        // same round of events.
        QCOMPARE(recorder.callbacks, before + 1);
        // With deleteOnCallback set the recorder has already deleted the search, and a second
        // delete here would be undefined behaviour.
        if (!recorder.deleteOnCallback)
            delete search;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(service.start(0)); }
    void init()
    {
        service.clearFailure();
        service.clearRequests();
    }

    void pagesAgainstTheCatalogue_data()
    {
        QTest::addColumn<QString>("termKey");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("sortField");
        QTest::addColumn<QString>("license");
        // The null string stands for no licence option at all. The others are deliberately not all
        // in ascending order: the test expects the list to reach the service exactly as given,
        // without sorting. With three sort fields and two kinds of term this makes 3 x 5 x 2 = 30
        // rows.
        const QStringList licenses{QString(), "7,4,5", "7,4,6,5", "7,4,5,2,1", "1,2,3,4,5,6"};
        const QStringList sorts{QMPhotoSearchSortFieldRelevance, QMPhotoSearchSortFieldInterestingness,
                                QMPhotoSearchSortFieldDatePosted};
        for (const QString& sort : sorts) {
            for (const QString& license : licenses) {
                QTest::addRow("text %s [%s]", qPrintable(sort), qPrintable(license))
                    << QMPhotoSearchText << "sample" << sort << license;
                QTest::addRow("tags %s [%s]", qPrintable(sort), qPrintable(license))
                    << QMPhotoSearchTags << "cat,dog" << sort << license;
            }
        }
    }

    void pagesAgainstTheCatalogue()
    {
        QFETCH(QString, termKey);
        QFETCH(QString, term);
        QFETCH(QString, sortField);
        QFETCH(QString, license);
        constexpr int perPage = 40;

        SearchRecorder recorder(service.hostname());
        // Collects the ids over all three pages, 120 in the end, to show that no photo is repeated
        // from one page to the next.
        QStringList seen;
        for (int page = 1; page <= 3; ++page) {
            QVariantMap options = baseOptions(page, perPage);
            // Terms go into the options already percent-encoded; the check on the sent query
            // decodes them fully and expects the original text.
            options.insert(termKey, URLEncodedString(term));
            options.insert(QMPhotoSearchSortField, sortField);
            if (!license.isEmpty())
                options.insert(QMPhotoSearchLicense, license);
            // Leaves only this page's request in the record, so the size check below means one
            // request per page and index 0 is the right one.
            service.clearRequests();
            run(recorder, options);
            QVERIFY2(recorder.error.isNull(), qPrintable(recorder.error.localizedDescription()));

            const QList<sampleservice::RecordedRequest> requests = service.requests();
            QCOMPARE(requests.size(), 1);
            const QUrlQuery& sent = requests.at(0).query;
            // Relevance is sent without a direction. The other fields get the suffix that sort
            // direction 1 in baseOptions() leads to.
            QCOMPARE(sent.queryItemValue("sort"), sortField == QMPhotoSearchSortFieldRelevance ? QStringLiteral("relevance")
                                                                                                : sortField + "-desc");
            QCOMPARE(sent.queryItemValue("license"), license);
            QCOMPARE(sent.queryItemValue(termKey == QMPhotoSearchText ? "text" : "tags", QUrl::FullyDecoded), term);
            QCOMPARE(sent.queryItemValue("page"), QString::number(page));
            // The service works out the full match list from the query it really received, so the
            // expected order follows the sent sort and licence. More than 120 matches are required
            // so that all three pages are full and the index below stays in range.
            const QList<const sampleservice::CataloguePhoto*> expected = service.matchingPhotos(sent);
            QVERIFY(expected.size() > 3 * perPage);
            QCOMPARE(recorder.photos.size(), perPage);
            for (int i = 0; i < perPage; ++i) {
                // Turns page and position into an index in the full list: page 2, position 5 gives
                // (2 - 1) * 40 + 5 = 45, and the last one read is 2 * 40 + 39 = 119.
                const sampleservice::CataloguePhoto& want = *expected.at((page - 1) * perPage + i);
                const QMPhotoPtr& got = recorder.photos.at(i);
                QCOMPARE(got->nsid(), want.id);
                QCOMPARE(got->title(), want.title);
                QCOMPARE(got->license(), want.license);
                QCOMPARE(got->canDownload(), want.canDownload);
                QCOMPARE(got->owner().nsid(), want.ownerNsid);
                QCOMPARE(got->owner().username(), service.userWithNSID(want.ownerNsid)->username);
                QVERIFY(got->hasDownloadedAdditionalInfo());
                // Splitting first compares whole licence numbers rather than looking for a digit
                // somewhere in the string.
                if (!license.isEmpty())
                    QVERIFY(license.split(',').contains(QString::number(got->license())));
                // The comma in "cat,dog" means either tag is enough, so a photo need not carry
                // both.
                if (termKey == QMPhotoSearchTags)
                    QVERIFY(want.tags.contains("cat") || want.tags.contains("dog"));
                // Every size the catalogue has arrives as a link with its dimensions.
                const QList<QMPhotoLink> links = got->photoSizeLinks().allLinks();
                // Equal counts together with the lookup by name below show that no link is missing
                // and none is left over.
                QCOMPARE(links.size(), want.sizes.size());
                for (const sampleservice::CatalogueSize& size : want.sizes) {
                    const auto link = std::find_if(links.cbegin(), links.cend(),
                                                   [&](const QMPhotoLink& l) { return l.serviceSizeName() == size.name; });
                    QVERIFY(link != links.cend());
                    QCOMPARE(link->photoURL(), service.imageURL(want, size.name));
                    QCOMPARE(link->photoWidth(), size.width);
                    QCOMPARE(link->photoHeight(), size.height);
                }
                QVERIFY(!seen.contains(got->nsid()));
                seen.append(got->nsid());
            }
        }
    }

    void photosBuiltFromTheCatalogueMatchTheSearch()
    {
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(1, 50);
        options.insert(QMPhotoSearchText, "sunset");
        run(recorder, options);
        QCOMPARE(recorder.photos.size(), 50);
        for (const QMPhotoPtr& found : recorder.photos) {
            // The same photo reaches the test by two routes, through a search answer and directly
            // from the catalogue's JSON. The fields are compared one by one as well, so the test
            // does not depend on how much the equality operator covers.
            const QMPhotoPtr built = QMPhoto::createFromJSON(service.photoJSON(*service.photoWithID(found->nsid())));
            QVERIFY(*built == *found);
            QCOMPARE(built->title(), found->title());
            QCOMPARE(built->photoSizeLinks(), found->photoSizeLinks());
            QCOMPARE(built->canDownload(), found->canDownload());
            QCOMPARE(built->owner(), found->owner());
        }
    }

    void termArrivesAsTyped_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("term");
        // These characters have a meaning of their own in a URL: a raw & would start a new
        // parameter, # would begin the fragment, and % would begin an escape. The letters outside
        // ASCII need UTF-8 before they can be escaped.
        QTest::newRow("text") << QMPhotoSearchText << QString::fromUtf8("cats & dogs #1 Überfluß 東京 50%+");
        QTest::newRow("tags") << QMPhotoSearchTags << QString::fromUtf8("a&b,c#d,é ü");
    }

    void termArrivesAsTyped()
    {
        QFETCH(QString, key);
        QFETCH(QString, term);
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(1, 10);
        options.insert(key, URLEncodedString(term));
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        const QList<sampleservice::RecordedRequest> requests = service.requests();
        QCOMPARE(requests.size(), 1);
        const QString parameter = key == QMPhotoSearchText ? "text" : "tags";
        QCOMPARE(requests.at(0).query.queryItemValue(parameter, QUrl::FullyDecoded), term);
        // Nothing leaked into other parameters.
        QVERIFY(!requests.at(0).query.hasQueryItem("b"));
        // A raw # in the term would cut off whatever parameters came after it, so the page size is
        // checked to have arrived whole.
        QCOMPARE(requests.at(0).query.queryItemValue("per_page"), QStringLiteral("10"));
    }

    void foundPhotosForSpecialTitles()
    {
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(1, 20);
        options.insert(QMPhotoSearchText, URLEncodedString(QString::fromUtf8("東京の夜景")));
        run(recorder, options);
        QVERIFY(!recorder.photos.isEmpty());
        // The term is only the start of this title. The dash and the Cyrillic words after it check
        // that text is also decoded properly on the way back, not just encoded on the way out.
        QCOMPARE(recorder.photos.at(0)->title(), QString::fromUtf8("東京の夜景 — ночной город"));
    }

    void emptyPagePastTheLastPage()
    {
        // "tenth" matches one photo in ten: fewer than the cap.
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(1, 100);
        options.insert(QMPhotoSearchTags, "tenth");
        run(recorder, options);
        const qint64 total = service.matchingPhotos(service.requests().at(0).query).size();
        // More than 100 matches give at least two pages of 100, and fewer than 4,000 keep the last
        // page below the result cap, so the end met here is that of the matches.
        QVERIFY(total > 100 && total < 4000);
        // Division rounded up. With 437 matches, 536 / 100 gives page 5, which holds 437 - 400 =
        // 37 photos; with exactly 400 it gives page 4, which is full.
        const int lastPage = int((total + 99) / 100);
        options.insert(QMPhotoSearchStartPage, qint64(lastPage));
        run(recorder, options);
        QCOMPARE(recorder.photos.size(), int(total - (lastPage - 1) * 100));
        // The service repeats its last page here; the client answers nothing.
        options.insert(QMPhotoSearchStartPage, qint64(lastPage + 1));
        service.clearRequests();
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        QVERIFY(recorder.photos.isEmpty());
        // One request is expected here, unlike past the cap: where the matches end is known only
        // from the service's answer.
        QCOMPARE(service.requests().size(), 1);
    }

    void emptyPagePastTheResultCap()
    {
        // "sample" matches every photo, more than the 4,000 the service lets reach.
        SearchRecorder recorder(service.hostname());
        // Page 8 of 500 covers results 3,501 to 4,000, the last full page below the cap. Page 9
        // would start after result 4,000, which can be told from the options alone.
        QVariantMap options = baseOptions(8, 500);
        options.insert(QMPhotoSearchText, "sample");
        run(recorder, options);
        QCOMPARE(recorder.photos.size(), 500);
        QCOMPARE(recorder.lastSearch ? 1 : 0, 1);
        options.insert(QMPhotoSearchStartPage, qint64(9));
        service.clearRequests();
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        QVERIFY(recorder.photos.isEmpty());
        QCOMPARE(service.requests().size(), 0); // not even asked

        // A page that straddles the cap is cut at the cap.
        options = baseOptions(14, 300);
        // The options were replaced as a whole, so the term has to be added again. Page 14 of 300
        // starts after 3,900 results and would run to 4,200; only 100 of them lie below the cap.
        // Page 15 starts beyond it and is empty.
        options.insert(QMPhotoSearchText, "sample");
        run(recorder, options);
        QCOMPARE(recorder.photos.size(), 4000 - 13 * 300);
        options.insert(QMPhotoSearchStartPage, qint64(15));
        run(recorder, options);
        QVERIFY(recorder.photos.isEmpty());
    }

    void pageSizeZeroLeavesItToTheService()
    {
        // An absent page-size setting reaches the client as 0: the service's
        // default page size serves, and the cap still ends the paging.
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(2, 0);
        options.insert(QMPhotoSearchText, "sample");
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        QVERIFY(!service.requests().at(0).query.hasQueryItem("per_page"));
        QCOMPARE(recorder.photos.size(), 100);
        // With a default page of 100, page 2 begins at index 100 of the full list. This shows that
        // the page number is still honoured when no page size is sent.
        QCOMPARE(recorder.photos.at(0)->nsid(), service.matchingPhotos(service.requests().at(0).query).at(100)->id);
        // Pages of 100 reach the cap with page 40, so page 41 is the first that has to come back
        // empty.
        options.insert(QMPhotoSearchStartPage, qint64(41));
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        QVERIFY(recorder.photos.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("argument");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        const QString qm = QMFlickrErrorDomain;
        const QString url = platform::ErrorDomain::URL;
        // Codes the service reports in its answer are passed on unchanged. In the rows below,
        // answers that cannot be read as a result share the code -1, and an HTTP status is not
        // used as the error code. Only the authentication row belongs to the network domain.
        for (int code : {1, 3, 10, 100, 105, 111, 112, 116, 201})
            QTest::addRow("code %d", code) << int(FailureKind::ErrorCode) << code << qm << qint64(code);
        QTest::newRow("html page") << int(FailureKind::HTMLPage) << 0 << qm << qint64(-1);
        QTest::newRow("empty body") << int(FailureKind::EmptyBody) << 0 << qm << qint64(-1);
        QTest::newRow("other shape") << int(FailureKind::WrongShape) << 0 << qm << qint64(-1);
        QTest::newRow("cut off") << int(FailureKind::TruncatedBody) << 0 << qm << qint64(-1);
        QTest::newRow("http 500") << int(FailureKind::HTTPStatus) << 500 << qm << qint64(-1);
        QTest::newRow("http 404") << int(FailureKind::HTTPStatus) << 404 << qm << qint64(-1);
        QTest::newRow("authentication") << int(FailureKind::AuthChallenge) << 0 << url
                                        << qint64(platform::URLErrorCode::UserAuthenticationRequired);
    }

    void failures()
    {
        QFETCH(int, kind);
        QFETCH(int, argument);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        // The kind travels through the data table as an int and is cast back here. What the
        // argument means depends on the kind: a service error code, an HTTP status, or 0 where it
        // is not needed.
        SearchRecorder recorder(service.failingHostname(FailureKind(kind), argument));
        QVariantMap options = baseOptions(1, 20);
        options.insert(QMPhotoSearchText, "sunset");
        run(recorder, options);
        QCOMPARE(recorder.error.domain(), domain);
        QCOMPARE(recorder.error.code(), code);
        QVERIFY(recorder.photos.isEmpty());
        // The key never shows in what the error says.
        const QString key = SampleService::sampleAPIKey();
        QVERIFY(!recorder.error.failingURLString().contains(key));
        QVERIFY(!recorder.error.localizedDescription().contains(key));
        if (domain == QMFlickrErrorDomain)
            QVERIFY(recorder.error.failingURLString().contains("method=flickr.photos.search"));
    }

    void failuresSwitchedOnTheService()
    {
        SearchRecorder recorder(service.hostname());
        QVariantMap options = baseOptions(1, 20);
        options.insert(QMPhotoSearchText, "sunset");
        // The last argument limits the failure to one answer, which is why the second run, with
        // the same options and recorder, succeeds.
        service.setFailure(sampleservice::FailureScope::API, FailureKind::ErrorCode, 105, 1);
        run(recorder, options);
        QCOMPARE(recorder.error.code(), 105);
        // A success does not clear the recorded error, so without this line the null check below
        // would still see code 105.
        recorder.error = {};
        run(recorder, options);
        QVERIFY(recorder.error.isNull());
        QCOMPARE(recorder.photos.size(), 20);
    }

    void answersThatStillWork_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("argument");
        QTest::newRow("redirect") << int(FailureKind::Redirect) << 0;
        QTest::newRow("slow body") << int(FailureKind::SlowBody) << 20;
    }

    void answersThatStillWork()
    {
        QFETCH(int, kind);
        QFETCH(int, argument);
        SearchRecorder recorder(service.failingHostname(FailureKind(kind), argument));
        QVariantMap options = baseOptions(1, 30);
        options.insert(QMPhotoSearchText, "sunset");
        run(recorder, options);
        QVERIFY2(recorder.error.isNull(), qPrintable(recorder.error.localizedDescription()));
        QCOMPARE(recorder.photos.size(), 30);
    }

    void transportFailureKeepsTheNetworkDomain()
    {
        // A port that nothing listens on.
        QTcpServer probe;
        // Listening on port 0 makes the system pick a free port. Once the socket is closed again,
        // a connection to that number is refused at once instead of running into a timeout.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        SearchRecorder recorder(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "x");
        run(recorder, options);
        QCOMPARE(recorder.error.domain(), platform::ErrorDomain::URL);
        QCOMPARE(recorder.error.code(), platform::URLErrorCode::CannotConnectToHost);
        QVERIFY(!recorder.error.localizedDescription().contains(SampleService::sampleAPIKey()));
        QVERIFY(!recorder.error.failingURLString().contains(SampleService::sampleAPIKey()));
    }

    void answerTooLargeIsNotRead()
    {
        // A server that announces 200 MB and then dribbles: refused as an
        // unreadable answer instead of being read into memory.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [&server] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200000000\r\n\r\n");
                // Only 65,536 of the announced 200,000,000 bytes are ever sent and the connection
                // stays open. A client that waited for the whole body would not call back, and
                // run() would fail on its timeout.
                socket->write(QByteArray(64 * 1024, ' '));
            });
        });
        SearchRecorder recorder(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "x");
        run(recorder, options);
        QCOMPARE(recorder.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(recorder.error.code(), QMFlickrErrorInvalidResponse);
    }

    void unusableHostName()
    {
        SearchRecorder recorder(QStringLiteral("file:///etc"));
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "x");
        run(recorder, options);
        QCOMPARE(recorder.error.domain(), platform::ErrorDomain::URL);
        QCOMPARE(recorder.error.code(), platform::URLErrorCode::BadURL);
    }

    void wrongKey()
    {
        // A service of its own for this test, given the key it is to accept, so the shared service
        // keeps its settings for the other tests.
        SampleService strict(sampleservice::SampleServiceOptions{100, false, SampleService::sampleAPIKey()});
        QVERIFY(strict.start(0));
        SearchRecorder recorder(strict.hostname());
        recorder.key = QStringLiteral("00000000000000000000000000000000");
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "x");
        run(recorder, options);
        QCOMPARE(recorder.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(recorder.error.code(), 100);
        // Looks for the key that was really sent, not the sample one: a rejected key has to stay
        // out of the error too.
        QVERIFY(!recorder.error.failingURLString().contains(recorder.key));
    }

    void noCallbackAfterTheDelegateIsCleared()
    {
        // Cleared while the answer is on its way, slowly.
        SearchRecorder recorder(service.failingHostname(FailureKind::SlowBody, 30));
        QMPhotoSearch search(&recorder);
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "sunset");
        search.searchWithOptions(options);
        // Waits until the service has recorded the request. Clearing the delegate earlier would
        // test a search that had not got as far as being answered.
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().isEmpty(), kWait);
        search.setDelegate(nullptr);
        // A second request on a quick path shows the first would have arrived by now.
        SearchRecorder other(service.hostname());
        QMPhotoSearch probe(&other);
        probe.searchWithOptions(options);
        QTRY_VERIFY_WITH_TIMEOUT(other.callbacks == 1, kWait);
        // The slow answer needs roughly 480 ms, so 800 ms leaves it time to finish and any
        // callback time to show up.
        QTest::qWait(800); // the slow body takes about 16 x 30 ms
        QCOMPARE(recorder.callbacks, 0);
    }

    void noCallbackForAnErrorAlreadyDecided()
    {
        SearchRecorder recorder(QStringLiteral("file:///nowhere"));
        QMPhotoSearch search(&recorder);
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "x");
        search.searchWithOptions(options);
        // The bad host is found while the search is being started, but the error is told later
        // from the event loop. Clearing the delegate before control returns there must therefore
        // silence it; the wait below gives a stray callback its chance.
        search.setDelegate(nullptr);
        QTest::qWait(100);
        QCOMPARE(recorder.callbacks, 0);
    }

    void aNewSearchReplacesTheRunningOne()
    {
        SearchRecorder recorder(service.hostname());
        QMPhotoSearch search(&recorder);
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "sunset");
        search.searchWithOptions(options);
        // The smaller page tells the two searches apart: 5 photos can only come from the second,
        // 10 would mean the first had answered.
        options.insert(QMPhotoSearchResultSetSizeLimit, qint64(5));
        search.searchWithOptions(options);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.callbacks == 1, kWait);
        // Keeps the event loop running after the first callback, so a late answer to the replaced
        // search would raise the count.
        QTest::qWait(200);
        QCOMPARE(recorder.callbacks, 1);
        QCOMPARE(recorder.photos.size(), 5);
    }

    void theCallbackMayDeleteTheRequest_data()
    {
        QTest::addColumn<QString>("host");
        // The rows need a running service for their host names. QtTest calls this function after
        // initTestCase(), so it is already started.
        QTest::newRow("answer") << service.hostname();
        QTest::newRow("error") << service.failingHostname(FailureKind::HTMLPage);
        QTest::newRow("decided at once") << QStringLiteral("file:///x");
    }

    void theCallbackMayDeleteTheRequest()
    {
        QFETCH(QString, host);
        SearchRecorder recorder(host);
        // The recorder now deletes the search inside the callback and run() skips its own delete.
        // The three rows do so from an answer, from a failed answer and from an error that needed
        // no request.
        recorder.deleteOnCallback = true;
        QVariantMap options = baseOptions(1, 10);
        options.insert(QMPhotoSearchText, "sunset");
        run(recorder, options);
        QTest::qWait(50);
        QCOMPARE(recorder.callbacks, 1);
    }

    void accountInfo()
    {
        // One user with an icon server and one without, as the icon address is worked out
        // differently for them. Iterators from separate users() calls are compared here, so that
        // function has to return the same container each time.
        const auto withIcon = std::find_if(service.users().cbegin(), service.users().cend(),
                                           [](const sampleservice::CatalogueUser& u) { return u.iconServer > 0; });
        const auto without = std::find_if(service.users().cbegin(), service.users().cend(),
                                          [](const sampleservice::CatalogueUser& u) { return u.iconServer == 0; });
        QVERIFY(withIcon != service.users().cend() && without != service.users().cend());
        for (const sampleservice::CatalogueUser* user : {&*withIcon, &*without}) {
            AccountRecorder recorder(service.hostname());
            auto account = QMAccount::createWithNSID(user->nsid);
            account->setDelegate(&recorder);
            account->downloadAdditionalInfo();
            // Either outcome ends the wait, so a failure shows at the next line instead of after
            // the full timeout.
            QTRY_VERIFY_WITH_TIMEOUT(recorder.successes + recorder.failures == 1, kWait);
            QCOMPARE(recorder.successes, 1);
            QCOMPARE(account->username(), user->username);
            QCOMPARE(account->realName(), user->realName);
            QCOMPARE(account->photosCount(), user->photosCount);
            QCOMPARE(account->buddyIconURL(), service.buddyIconURL(*user));
            // The icon is served where the account says.
            QNetworkAccessManager manager;
            // Declared after the manager and so destroyed before it. The test owns the reply
            // through this pointer.
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(account->buddyIconURL())));
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWait);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QImage icon;
            // A status of 200 alone would also fit an error page; the body has to decode as an
            // image.
            QVERIFY(icon.loadFromData(reply->readAll()));
        }
    }

    void aNewAccountRequestReplacesAnErrorNotYetTold()
    {
        // The first request fails at once on an unusable host; the second,
        // made before that error is told, is the only one answered.
        AccountRecorder recorder(QStringLiteral("file:///nowhere"));
        QMAccount account(service.users().at(0).nsid);
        account.setDelegate(&recorder);
        account.downloadAdditionalInfo();
        // Works only because the account asks its delegate for the host name again with each
        // request.
        recorder.host_ = service.hostname();
        account.downloadAdditionalInfo();
        // Waits for any callback rather than for exactly one, so if both requests were answered
        // the counts below would report it.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.successes + recorder.failures > 0, kWait);
        QTest::qWait(50);
        QCOMPARE(recorder.failures, 0);
        QCOMPARE(recorder.successes, 1);
    }

    void accountFailures_data()
    {
        QTest::addColumn<QString>("nsid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("code");
        // No failure is switched on for this row: the service itself answers code 1 for an id that
        // is not in its catalogue.
        QTest::newRow("unknown user") << "1@N00" << int(FailureKind::None) << qint64(1);
        QTest::newRow("html") << service.users().at(0).nsid << int(FailureKind::HTMLPage) << qint64(-1);
        QTest::newRow("unavailable") << service.users().at(0).nsid << int(FailureKind::ErrorCode) << qint64(105);
    }

    void accountFailures()
    {
        QFETCH(QString, nsid);
        QFETCH(int, kind);
        QFETCH(qint64, code);
        // The argument 105 is passed for each failing kind but shows only in the row that asks for
        // an error code; the HTML row still expects -1.
        AccountRecorder recorder(kind == int(FailureKind::None) ? service.hostname()
                                                                : service.failingHostname(FailureKind(kind), 105));
        QMAccount account(nsid);
        account.setDelegate(&recorder);
        account.downloadAdditionalInfo();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.successes + recorder.failures == 1, kWait);
        QCOMPARE(recorder.failures, 1);
        QCOMPARE(recorder.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(recorder.error.code(), code);
        // A failed download must not mark the account as complete, or its empty fields would pass
        // for real data.
        QVERIFY(!account.hasDownloadedAdditionalInfo());
    }
};

// Creates the application object that qApp and the event-loop waits rely on, then runs the test
// slots. The include after it is needed because a class with Q_OBJECT is defined in this source
// file, so its meta-object code has to be compiled here as well.
QTEST_MAIN(TestSearch)
#include "tst_search.moc"
