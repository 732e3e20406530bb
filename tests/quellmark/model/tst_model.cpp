// Photos, size links and the service's JSON, from the real recorded answers.
#include <QtTest>

#include "quellmark/QMAccount.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMPhotoSearch.h"
#include "quellmark/QMServiceRequest.h"
#include "quellmark/QMURLEncoding.h"
#include "support/Fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

namespace {

// Ends the whole run when the file cannot be opened. An empty result would be mistaken for an
// empty answer, which is a test case of its own here.
QByteArray fixture(const QString& relativePath)
{
    QFile file(testsupport::fixturesDir() + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relativePath));
    return file.readAll();
}

// Takes the same path as a search answer: parse the body, then make a photo from each entry of
// photos.photo. The error is not looked at, and a missing member reads as an empty array, so a
// failed answer gives an empty list; callers check the size before they use at(). Entries are not
// filtered either: one without an id would stand in the list as a null pointer.
QList<QMPhotoPtr> photosOf(const QByteArray& body)
{
    const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(body);
    QList<QMPhotoPtr> photos;
    for (const QJsonValue& v : answer.root.value("photos").toObject().value("photo").toArray())
        photos.append(QMPhoto::createFromJSON(v.toObject()));
    return photos;
}

} // namespace

// The tests share no state: each makes its own photos, accounts or queries, so they can run alone
// or in any order. Where a slot has a partner ending in _data, that partner runs first and
// supplies the rows, and the slot is then called once for each row. Expected values for recorded
// answers are those of the files under the fixtures folder, so changing a recording means changing
// the numbers here as well.
class TestModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Covers two photos with all size extras: one large enough to have the h and k sizes, and one
    // whose original is only 800 x 600. Together they show that links follow what the answer holds
    // and not a fixed list of sizes.
    void allExtrasFixture()
    {
        const QList<QMPhotoPtr> photos = photosOf(fixture("flickr/json/photos.search_all-extras_2013.json"));
        QCOMPARE(photos.size(), 2);
        const QMPhotoPtr jon = photos.at(0);
        QCOMPARE(jon->nsid(), QStringLiteral("10115956703"));
        QCOMPARE(jon->title(), QStringLiteral("Jon Snow"));
        QCOMPARE(jon->license(), QMLicenseAllRightsReserved);
        QCOMPARE(jon->owner().nsid(), QStringLiteral("78733179@N04"));
        QCOMPARE(jon->owner().username(), QStringLiteral("@janko-m"));
        QVERIFY(!jon->canDownload()); // no usage extra in this answer
        const auto largest = jon->photoSizeLinks().largestAvailablePhotoLink();
        QVERIFY(largest);
        QCOMPARE(largest->photoURL(), QUrl("http://farm3.staticflickr.com/2822/10115956703_e40de5bf26_o.jpg"));
        QCOMPARE(largest->photoWidth(), 2560);
        QCOMPARE(largest->photoHeight(), 1600);
        QCOMPARE(largest->conceptualSize(), QMConceptualSizeOriginal);
        // Numbers and strings alike: height_sq is a number, width_t a string.
        const auto thumbnail = jon->photoSizeLinks().linkForConceptualSize(1);
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->serviceSizeName(), QStringLiteral("t"));
        QCOMPARE(thumbnail->photoWidth(), 100);
        // The original's 2560 x 1600 is 16:10, so a width of 100 gives 62.5, which the service
        // rounds up to 63.
        QCOMPARE(thumbnail->photoHeight(), 63);
        // Conceptual size 5 is the service's l link. Its file name ends in _b, so the size has to
        // come from the field's name and not from the address.
        const auto download = jon->photoSizeLinks().linkForConceptualSize(5);
        QVERIFY(download);
        QCOMPARE(download->photoURL(), QUrl("http://farm3.staticflickr.com/2822/10115956703_b14e1be9d0_b.jpg"));
        QCOMPARE(download->photoWidth(), 1024);
        QCOMPARE(download->photoHeight(), 640);
        QCOMPARE(download->conceptualSize(), 5);
        // With z in the answer, conceptual size 3 is z. An answer that has only m gives m for the
        // same number, as openverseFixture checks.
        const auto preview = jon->photoSizeLinks().linkForConceptualSize(3);
        QCOMPARE(preview->serviceSizeName(), QStringLiteral("z"));
        QCOMPARE(preview->photoHeight(), 400);
        const auto zoomed = jon->photoSizeLinks().linkForConceptualSize(2);
        QCOMPARE(zoomed->serviceSizeName(), QStringLiteral("n"));
        QCOMPARE(zoomed->photoHeight(), 200); // a number in the answer
        QCOMPARE(jon->photoSizeLinks().linkForConceptualSize(4)->photoHeight(), 500);
        // h and k are in the answer too; the original still wins.
        QCOMPARE(jon->photoSizeLinks().allLinks().size(), 12);
        // The loop would also pass if neither name turned up, so the count of 12 above is what
        // notices a lost link.
        for (const QMPhotoLink& link : jon->photoSizeLinks().allLinks()) {
            if (link.serviceSizeName() == "h")
                QCOMPARE(QSize(link.photoWidth(), link.photoHeight()), QSize(1600, 1000));
            if (link.serviceSizeName() == "k")
                QCOMPARE(QSize(link.photoWidth(), link.photoHeight()), QSize(2048, 1280));
        }

        const QMPhotoPtr second = photos.at(1);
        QCOMPARE(second->nsid(), QStringLiteral("8130464513"));
        QCOMPARE(second->title(), QStringLiteral("Photo"));
        const auto original = second->photoSizeLinks().largestAvailablePhotoLink();
        QCOMPARE(original->serviceSizeName(), QStringLiteral("o"));
        QCOMPARE(original->photoWidth(), 800);
        QCOMPARE(original->photoHeight(), 600);
        // An 800 x 600 original is smaller than both h and k, and no link may be made up for a
        // size the answer lacks.
        for (const QMPhotoLink& link : second->photoSizeLinks().allLinks())
            QVERIFY(link.serviceSizeName() != "h" && link.serviceSizeName() != "k");
    }

    // An answer asked for without extras still gives a usable photo with id and title. The links
    // are then an empty set and each lookup gives nothing, so callers have to test a link before
    // using it.
    void noExtrasFixture()
    {
        const QList<QMPhotoPtr> photos = photosOf(fixture("flickr/json/photos.search_no-extras_2013.json"));
        QCOMPARE(photos.size(), 1);
        QCOMPARE(photos.at(0)->nsid(), QStringLiteral("8130464513"));
        QCOMPARE(photos.at(0)->title(), QStringLiteral("Hana"));
        QVERIFY(photos.at(0)->photoSizeLinks().isEmpty());
        QVERIFY(!photos.at(0)->photoSizeLinks().largestAvailablePhotoLink());
        for (int size = 1; size <= 6; ++size)
            QVERIFY(!photos.at(0)->photoSizeLinks().linkForConceptualSize(size));
        // Additional info counts as present once the answer says whether the photo may be
        // downloaded, and this one does not.
        QVERIFY(!photos.at(0)->hasDownloadedAdditionalInfo());
    }

    // Thirty photos from another recording, with l as the largest size instead of an original. It
    // checks both what stands in for a missing size and which link wins when there is no o.
    void openverseFixture()
    {
        const QByteArray body = fixture("flickr/original_files/openverse-catalog_flickr_example_pretty.json");
        const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(body);
        QVERIFY(answer.error.isNull());
        const QJsonObject page = answer.root.value("photos").toObject();
        // toString() gives an empty string for a JSON number, so this also pins that the recording
        // holds the total as a string, a form the client has to cope with.
        QCOMPARE(page.value("total").toString(), QStringLiteral("30"));
        const QList<QMPhotoPtr> photos = photosOf(body);
        QCOMPARE(photos.size(), 30);
        int withLarge = 0;
        for (const QMPhotoPtr& photo : photos) {
            QCOMPARE(photo->license(), QMLicenseAttributionNonCommercialShareAlike);
            QVERIFY(photo->photoSizeLinks().linkForConceptualSize(1)); // url_t everywhere
            QVERIFY(photo->photoSizeLinks().linkForConceptualSize(3)); // url_m stands in for z
            if (photo->photoSizeLinks().linkForConceptualSize(5)) {
                ++withLarge;
                QCOMPARE(photo->photoSizeLinks().largestAvailablePhotoLink()->serviceSizeName(), QStringLiteral("l"));
            } else {
                // Just these two photos have no l link. Naming them makes the test fail if the
                // link gets lost for one of the others.
                QVERIFY(photo->nsid() == "49515058172" || photo->nsid() == "49514301123");
                // The largest then is the medium size, and asking for its
                // conceptual size gives it again.
                const auto largest = photo->photoSizeLinks().largestAvailablePhotoLink();
                QCOMPARE(largest->serviceSizeName(), QStringLiteral("m"));
                QCOMPARE(photo->photoSizeLinks().linkForConceptualSize(largest->conceptualSize())->photoURL(),
                         largest->photoURL());
            }
            QVERIFY(photo->photoSizeLinks().largestAvailablePhotoLink()->photoURL().scheme() == "https");
        }
        // The branch above notices a lost l link; this count notices one made up for the two
        // photos without it: 30 - 2 = 28.
        QCOMPARE(withLarge, 28);
    }

    // A failure reported by the service keeps the service's own number and message. The domain is
    // the same as for answers the client itself rejects, so only the code tells the two apart.
    void errorFixture()
    {
        const QMServiceRequest::Answer answer =
            QMServiceRequest::parseBody(fixture("flickr/json/error_100_invalid-api-key_2013.json"));
        QCOMPARE(answer.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(answer.error.code(), 100);
        QCOMPARE(answer.error.localizedDescription(), QStringLiteral("Invalid API Key (Key has invalid format)"));
    }

    void accountFixture()
    {
        const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(fixture("flickr/json/people.getInfo_2013.json"));
        QVERIFY(answer.error.isNull());
        QMAccount account(QStringLiteral("78733179@N04"));
        // Has to be checked before the person's data is applied: until then no icon server is
        // known and the general icon is given.
        QVERIFY(account.buddyIconURL() == QUrl("https://www.flickr.com/images/buddyicon.gif"));
        QVERIFY(account.applyPersonInfo(answer.root.value("person").toObject()));
        QCOMPARE(account.username(), QStringLiteral("@janko-m"));
        QCOMPARE(account.realName(), QString::fromUtf8("Janko Marohnić"));
        QCOMPARE(account.location(), QStringLiteral("Zagreb, Croatia"));
        QCOMPARE(account.photosCount(), 2);
        QCOMPARE(account.iconServer(), 8033);
        QCOMPARE(account.iconFarm(), 9);
        // Built from the three values above it: farm 9 becomes the host farm9, server 8033 the
        // first folder, and the account's id the file name.
        QCOMPARE(account.buddyIconURL(), QUrl("https://farm9.staticflickr.com/8033/buddyicons/78733179@N04.jpg"));
        QVERIFY(account.hasDownloadedAdditionalInfo());
    }

    // An icon server of 0 means that the account has no icon of its own, so no address may be
    // built from it. The zero is given once as a string and once as a number, since both must read
    // alike.
    void accountWithoutIcon()
    {
        QMAccount account(QStringLiteral("1@N01"));
        QVERIFY(account.applyPersonInfo(QJsonObject{{"nsid", "1@N01"}, {"iconserver", "0"}, {"iconfarm", 0}}));
        QCOMPARE(account.buddyIconURL(), QUrl("https://www.flickr.com/images/buddyicon.gif"));
        // An object without any person data is refused through the return value, which callers can
        // use to tell it from a profile that was applied.
        QVERIFY(!account.applyPersonInfo(QJsonObject{}));
    }

    // Bodies that are no proper answer of the service. They range from nothing at all, through
    // text that is not JSON, to valid JSON of the wrong shape, and each must end in the same error
    // code.
    void notTheServicesJSON_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \r\n");
        QTest::newRow("captive portal") << QByteArray("<html><body>Log in to the hotel Wi-Fi</body></html>");
        // The first 1000 bytes of a good answer, as after a lost connection. Nothing of the part
        // that did arrive may be used as a result.
        QTest::newRow("cut off") << fixture("flickr/json/photos.search_all-extras_2013.json").left(1000);
        QTest::newRow("array") << QByteArray("[1,2,3]");
        QTest::newRow("no stat") << QByteArray(R"({"photos":{}})");
        // Without a code there is no service error to report, so this counts as an invalid
        // response and not as a failure with code 0.
        QTest::newRow("fail without code") << QByteArray(R"({"stat":"fail","message":"x"})");
        QTest::newRow("callback wrapper") << QByteArray(R"(jsonFlickrApi({"stat":"ok"}))");
    }

    // The request's address goes into the error so that a failure can be traced. The two last
    // checks belong together: the key has to be gone, while the rest of the query must stay
    // readable.
    void notTheServicesJSON()
    {
        QFETCH(QByteArray, body);
        const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(body, QUrl("https://api.flickr.com/services/rest/?method=m&api_key=0123abcd"));
        QCOMPARE(answer.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(answer.error.code(), QMFlickrErrorInvalidResponse);
        QVERIFY(!answer.error.failingURLString().contains("0123abcd"));
        QVERIFY(answer.error.failingURLString().contains("method=m"));
    }

    // The service's error code may come as a number or as a string of digits, and both must give
    // the same integer. The last row has no message, which alone does not make the answer invalid.
    void codesAsStringsOrNumbers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("code");
        // The cast is needed because a row's value must have exactly the column's type, and a
        // plain 105 is an int.
        QTest::newRow("number") << QByteArray(R"({"stat":"fail","code":105,"message":"m"})") << qint64(105);
        QTest::newRow("string") << QByteArray(R"({"stat":"fail","code":"116","message":"m"})") << qint64(116);
        QTest::newRow("one") << QByteArray(R"({"stat":"fail","code":"1"})") << qint64(1);
    }

    void codesAsStringsOrNumbers()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, code);
        const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(body);
        QCOMPARE(answer.error.domain(), QMFlickrErrorDomain);
        QCOMPARE(answer.error.code(), code);
    }

    // The same field may arrive as string, number or boolean. A licence that is no number or is
    // negative becomes 0, while 4 and 9 are kept. For downloads there are three outcomes: allowed,
    // refused and unknown. A 0 is a known refusal, but a missing or garbled value leaves the
    // permission unknown, and canDownload is false for both.
    void photoFieldsOfEitherType_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("license");
        QTest::addColumn<bool>("canDownload");
        QTest::addColumn<bool>("permissionsKnown");
        QTest::newRow("strings") << QByteArray(R"({"id":"42","license":"4","can_download":"1"})") << "42" << 4 << true << true;
        QTest::newRow("numbers") << QByteArray(R"({"id":42,"license":9,"can_download":0})") << "42" << 9 << false << true;
        QTest::newRow("booleans") << QByteArray(R"({"id":"7","license":"x","can_download":true})") << "7" << 0 << true << true;
        QTest::newRow("no usage") << QByteArray(R"({"id":"7","license":-3})") << "7" << 0 << false << false;
        QTest::newRow("garbled usage") << QByteArray(R"({"id":"7","can_download":"yes"})") << "7" << 0 << false << false;
    }

    void photoFieldsOfEitherType()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(int, license);
        QFETCH(bool, canDownload);
        QFETCH(bool, permissionsKnown);
        const QMPhotoPtr photo = QMPhoto::createFromJSON(QJsonDocument::fromJson(json).object());
        QVERIFY(photo);
        QCOMPARE(photo->nsid(), id);
        QCOMPARE(photo->license(), license);
        QCOMPARE(photo->canDownload(), canDownload);
        // This is what separates a refusal from an unknown permission: the rows "numbers" and "no
        // usage" both have canDownload false and differ only here.
        QCOMPARE(photo->hasDownloadedAdditionalInfo(), permissionsKnown);
    }

    // The id is what photos are compared by, so one that is missing, empty or of a type with no
    // plain text form gives a null pointer. A number is accepted, as the id 42 above shows.
    void photoWithoutIDIsRefused()
    {
        QVERIFY(!QMPhoto::createFromJSON(QJsonObject{{"title", "x"}}));
        QVERIFY(!QMPhoto::createFromJSON(QJsonObject{{"id", ""}}));
        QVERIFY(!QMPhoto::createFromJSON(QJsonObject{{"id", QJsonArray{1}}}));
    }

    // Four addresses go in and one link comes out: a local file, a script and plain text are
    // dropped, each without harming the others or the photo.
    void linksOnlyForWebAddresses()
    {
        const QMPhotoPtr photo = QMPhoto::createFromJSON(QJsonObject{
            {"id", "1"}, {"url_t", "file:///etc/passwd"}, {"url_m", "javascript:alert(1)"}, {"url_l", "not a url"},
            {"url_z", "https://live.staticflickr.com/1/1_z.jpg"}, {"width_z", "-5"}, {"height_z", 1e300}});
        const QList<QMPhotoLink> links = photo->photoSizeLinks().allLinks();
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.at(0).serviceSizeName(), QStringLiteral("z"));
        // Bad dimensions do not cost the link. Both -5 and 1e300, which is far beyond a 64-bit
        // integer, become 0, the value for an unknown size.
        QCOMPARE(links.at(0).photoWidth(), 0);
        QCOMPARE(links.at(0).photoHeight(), 0);
    }

    void pageAndShortURLs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<QUrl>("shortURL");
        // Base58 of the id with the service's alphabet.
        QTest::newRow("jon snow") << "10115956703" << "78733179@N04"
                                  << QUrl("https://www.flickr.com/photos/78733179@N04/10115956703/")
                                  << QUrl("https://flic.kr/p/gpUVuB");
        // In this base 58 alphabet the digit 0 is written 1, the digit 1 is written 2 and the
        // digit 57 is Z. So 57 fits in one character, and 58 = 1 * 58 + 0 becomes 21 in the row
        // after next.
        QTest::newRow("small") << "57" << "1@N01" << QUrl("https://www.flickr.com/photos/1@N01/57/")
                               << QUrl("https://flic.kr/p/Z");
        // Zero needs a digit of its own: a loop that divides until nothing is left would give an
        // empty code.
        QTest::newRow("zero") << "0" << "1@N01" << QUrl("https://www.flickr.com/photos/1@N01/0/")
                              << QUrl("https://flic.kr/p/1");
        // The usual page address needs the owner's id. Without it the page is addressed by the
        // photo's id alone.
        QTest::newRow("no owner") << "58" << "" << QUrl("https://www.flickr.com/photo.gne?id=58")
                                  << QUrl("https://flic.kr/p/21");
        // An id that is not a number has no base 58 form, so the short address is empty, while the
        // page address still works because it takes the id as text.
        QTest::newRow("not a number") << "abc" << "1@N01" << QUrl("https://www.flickr.com/photos/1@N01/abc/") << QUrl();
    }

    void pageAndShortURLs()
    {
        QFETCH(QString, id);
        QFETCH(QString, owner);
        QFETCH(QUrl, page);
        QFETCH(QUrl, shortURL);
        QMPhotoFields fields;
        fields.nsid = id;
        fields.owner = QMPhotoOwner(owner, "someone");
        const QMPhotoPtr photo = QMPhoto::create(fields);
        QCOMPARE(photo->flickrPageURL(), page);
        QCOMPARE(photo->shortURL(), shortURL);
    }

    // Two photos are equal when their ids are, whatever their titles say, so a photo stays the
    // same one after its title changes.
    void equalityByID()
    {
        QMPhotoFields a;
        a.nsid = "1";
        a.title = "One";
        QMPhotoFields b = a;
        b.title = "Other";
        QMPhotoFields c = a;
        c.nsid = "2";
        QVERIFY(*QMPhoto::create(a) == *QMPhoto::create(b));
        QVERIFY(!(*QMPhoto::create(a) == *QMPhoto::create(c)));
    }

    // Writing through the property system and calling the setter must behave alike. Only a real
    // change is announced, so setting the same title a second time leaves the count at 1.
    void titleIsObservable()
    {
        QMPhotoFields fields;
        fields.nsid = "1";
        fields.title = "Old";
        const QMPhotoPtr photo = QMPhoto::create(fields);
        QSignalSpy spy(photo.get(), &QMPhoto::titleChanged);
        photo->setProperty("title", "New");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(photo->title(), QStringLiteral("New"));
        photo->setTitle("New");
        QCOMPARE(spy.count(), 1);
    }

    // Getters are called from pool threads while this thread keeps changing the title. A reader
    // has to get whole values at any moment, and links, owner and short address must not be
    // disturbed by the writes.
    void gettersFromSeveralThreads()
    {
        QMPhotoFields fields;
        fields.nsid = "10115956703";
        fields.owner = QMPhotoOwner("78733179@N04", "x");
        fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks(
            {QMPhotoLink(0, QUrl("https://a/t.jpg"), 100, 75, "t"), QMPhotoLink(0, QUrl("https://a/l.jpg"), 1024, 768, "l")});
        const QMPhotoPtr photo = QMPhoto::create(fields);
        // The values are never used; the list only sets how often the function runs, here 64 times
        // with 500 rounds each.
        QList<int> work(64);
        std::atomic<int> good{0};
        QFuture<void> readers = QtConcurrent::map(work, [&](int&) {
            for (int i = 0; i < 500; ++i) {
                // The threads only count their good rounds; the comparison is made once, in the
                // test's own thread.
                const bool ok = photo->photoSizeLinks().linkForConceptualSize(5)->photoWidth() == 1024 &&
                                !photo->title().isNull() && photo->owner().nsid() == "78733179@N04" &&
                                photo->shortURL().isValid();
                if (ok)
                    ++good;
            }
        });
        for (int i = 0; i < 2000; ++i)
            photo->setTitle(QString::number(i));
        // The readers work on local variables of this test through references, so they must have
        // finished before it returns. The total is not final before that either.
        readers.waitForFinished();
        QCOMPARE(good.load(), 64 * 500);
    }

    // Links come in any order with code 0, and go out sorted from small to large with the code
    // that belongs to their service name. The name "nonsense" belongs to no size, so three links
    // become two.
    void fromLinksOrdersAndCodes()
    {
        const QMPhotoSizeLinks links = QMPhotoSizeLinks::fromLinks(
            {QMPhotoLink(0, QUrl("https://a/o.jpg"), 0, 0, "o"), QMPhotoLink(0, QUrl("https://a/t.jpg"), 100, 75, "t"),
             QMPhotoLink(0, QUrl("https://a/x.jpg"), 1, 1, "nonsense")});
        QCOMPARE(links.allLinks().size(), 2);
        QCOMPARE(links.allLinks().at(0).serviceSizeName(), QStringLiteral("t"));
        QCOMPARE(links.allLinks().at(0).conceptualSize(), 1);
        // The original wins although its dimensions are 0 x 0 and the thumbnail's are known: its
        // name decides before any pixels are compared.
        QCOMPARE(links.largestAvailablePhotoLink()->serviceSizeName(), QStringLiteral("o"));
        QVERIFY(!links.linkForConceptualSize(0));
        QVERIFY(!links.linkForConceptualSize(-1));
        QVERIFY(!links.linkForConceptualSize(7));
        // Size 5 is in range, unlike 0, -1 and 7, but there is no link for it, and neither the
        // original nor the thumbnail may stand in.
        QVERIFY(!links.linkForConceptualSize(5));
    }

    void largestWithoutOriginalByPixels()
    {
        // Dimensions decide; without them the service size's nominal edge.
        const QMPhotoSizeLinks links = QMPhotoSizeLinks::fromLinks(
            {QMPhotoLink(0, QUrl("https://a/z.jpg"), 640, 480, "z"), QMPhotoLink(0, QUrl("https://a/c.jpg"), 0, 0, "c")});
        // The c link has no dimensions and still beats the 640 * 480 = 307200 pixels of z, so an
        // unknown size must not be ranked as an area of zero.
        QCOMPARE(links.largestAvailablePhotoLink()->serviceSizeName(), QStringLiteral("c"));
    }

    // The links are kept compactly and made again when asked for: every
    // address comes back as the very QUrl the answer or the caller gave.
    void linksComeBackExactly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("service") << "https://live.staticflickr.com/65535/49004557802_f5f0f7a55a_t.jpg";
        QTest::newRow("port and query") << "http://127.0.0.1:8080/images/1_t.jpg?x=1&y=%2F#top";
        QTest::newRow("percent encoded") << "https://a.example/dir%20name/%C3%BC.jpg";
        QTest::newRow("international host") << QString::fromUtf8("https://bücher.example/ü/é.jpg");
        // Half of a surrogate pair has no UTF-8 form, so an address kept as UTF-8 text would come
        // back changed.
        QTest::newRow("lone surrogate") << QStringLiteral("https://a.example/") + QChar(0xd800) + QStringLiteral(".jpg");
        // With 70000 characters the address is longer than a 16-bit length can express, whose
        // limit is 65535.
        QTest::newRow("very long") << "https://a.example/" + QString(70000, QLatin1Char('x')) + ".jpg";
    }

    // Checks both ways in. From JSON an address is read strictly and may be refused; links handed
    // over as QUrls are kept as they are, including an empty one and a local file.
    void linksComeBackExactly()
    {
        QFETCH(QString, address);
        const QString other = QStringLiteral("https://live.staticflickr.com/65535/1_b.jpg");
        const QMPhotoPtr photo = QMPhoto::createFromJSON(QJsonObject{
            {"id", "1"}, {"url_t", address}, {"width_t", "100"}, {"height_t", 75}, {"url_l", other},
            {"width_l", "5000000000"}, {"height_l", 768}});
        // The test asks QUrl itself whether the row's address is usable, in the same strict mode,
        // so a row need not say whether it expects a link.
        const QUrl expected(address, QUrl::StrictMode);
        const bool usable = expected.isValid() && !expected.host().isEmpty();
        const QList<QMPhotoLink> links = photo->photoSizeLinks().allLinks();
        // A refused address costs only its own link: the l link, which is the same in each row,
        // must still be there.
        QCOMPARE(links.size(), usable ? 2 : 1);
        if (usable) {
            QCOMPARE(links.at(0), QMPhotoLink(1, expected, 100, 75, "t"));
            QCOMPARE(photo->photoSizeLinks().linkForConceptualSize(1)->photoURL(), expected);
        }
        // A width of 5000000000 is above 4294967295, the most that 32 bits can hold, so it would
        // come back cut if a narrower type were used anywhere on the way.
        QCOMPARE(links.last(), QMPhotoLink(5, QUrl(other), 5000000000, 768, "l"));
        QCOMPARE(photo->photoSizeLinks().largestAvailablePhotoLink(), links.last());
        QCOMPARE(photo->photoSizeLinks().largestAvailablePhotoDimensions(), std::make_pair(std::int64_t(5000000000), std::int64_t(768)));

        // Given as QUrls, also ones that no text makes again in strict mode.
        const QList<QMPhotoLink> given{QMPhotoLink(0, QUrl(address), 1, 2, "t"),
                                       QMPhotoLink(0, QUrl("https://a.example/a b{}.jpg", QUrl::TolerantMode), 3, 4, "m"),
                                       QMPhotoLink(7, QUrl(), 5, 6, "l"), QMPhotoLink(0, QUrl::fromLocalFile("/tmp/a b.jpg"), 7, 8, "o")};
        const QMPhotoSizeLinks fromLinks = QMPhotoSizeLinks::fromLinks(given);
        // A code of 0 is filled in from the service name, giving 1 for t, 3 for m and 6 for o. The
        // l link was handed over with 7 and keeps it, together with its empty address.
        QCOMPARE(fromLinks.allLinks(),
                 (QList<QMPhotoLink>{QMPhotoLink(1, QUrl(address), 1, 2, "t"), QMPhotoLink(3, given.at(1).photoURL(), 3, 4, "m"),
                                     given.at(2), QMPhotoLink(6, given.at(3).photoURL(), 7, 8, "o")}));
        QVERIFY(fromLinks == QMPhotoSizeLinks::fromLinks(given));
        // Without its first link the set must differ, which shows that the comparison above really
        // looks at the links.
        QVERIFY(!(fromLinks == QMPhotoSizeLinks::fromLinks(given.mid(1))));
    }

    // Everything but letters, digits and - . _ ~ is escaped byte by byte in UTF-8, so ü becomes
    // the two escapes %C3%BC. A space gives %20 and a real plus sign %2B, which keeps the two
    // apart in a query.
    void urlEncodedString()
    {
        QCOMPARE(URLEncodedString(QStringLiteral("cats & dogs #1 ü/é+x")),
                 QStringLiteral("cats%20%26%20dogs%20%231%20%C3%BC%2F%C3%A9%2Bx"));
        QCOMPARE(URLEncodedString(QStringLiteral("A-z_0.9~")), QStringLiteral("A-z_0.9~"));
        QCOMPARE(URLEncodedString(QString()), QString());
    }

    // A value may arrive raw or already encoded, and the function is not told which. A percent
    // sign followed by two hex digits is taken as a finished escape and left alone; other
    // characters that could end or split the value are escaped.
    void encodedQueryValueNeverEncodesTwice_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("encoded term") << QStringLiteral("cats%20%26%20dogs%20%23%C3%BC") << QByteArray("cats%20%26%20dogs%20%23%C3%BC");
        // Left raw, the ampersand would start a second parameter and let a search term set the
        // key.
        QTest::newRow("raw ampersand") << QStringLiteral("a&api_key=x") << QByteArray("a%26api_key%3Dx");
        QTest::newRow("raw hash and space") << QStringLiteral("a #b") << QByteArray("a%20%23b");
        // Neither percent sign starts a whole escape: the first is followed by a space and the
        // last has one digit only, so both become %25.
        QTest::newRow("lone percent") << QStringLiteral("100% sure%2") << QByteArray("100%25%20sure%252");
        QTest::newRow("non-ASCII") << QStringLiteral("ü") << QByteArray("%C3%BC");
        QTest::newRow("comma list") << QStringLiteral("url_t,license") << QByteArray("url_t,license");
    }

    void encodedQueryValueNeverEncodesTwice()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(QMServiceRequest::encodedQueryValue(value), expected);
        // Running the result through again must change nothing, so it does not matter if a value
        // passes the function twice.
        QCOMPARE(QMServiceRequest::encodedQueryValue(QString::fromLatin1(expected)), expected);
    }

    // The setting may be a bare host, which gets https, or a full address with a port and a path.
    // An empty QUrl is the answer for whatever is refused, so callers must check for it before
    // they send anything.
    void endpoints_data()
    {
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QUrl>("endpoint");
        QTest::newRow("bare host") << "api.flickr.com" << QUrl("https://api.flickr.com/services/rest/");
        QTest::newRow("host and port") << "api.example.org:8443" << QUrl("https://api.example.org:8443/services/rest/");
        QTest::newRow("sample service") << "http://127.0.0.1:8080" << QUrl("http://127.0.0.1:8080/services/rest/");
        // The given path is kept in front of the service's own, and its trailing slash must not
        // lead to a double one.
        QTest::newRow("with prefix") << "http://127.0.0.1:8080/fail/code/105/" << QUrl("http://127.0.0.1:8080/fail/code/105/services/rest/");
        QTest::newRow("blank") << "  " << QUrl();
        QTest::newRow("file") << "file:///etc" << QUrl();
        QTest::newRow("user info") << "https://user:pw@host" << QUrl();
        // The key travels in every query: plain http only to this computer.
        QTest::newRow("http to another host") << "http://api.flickr.com" << QUrl();
        QTest::newRow("http to a private network") << "http://192.168.1.20:8080" << QUrl();
        // The whole host name has to match. Comparing only its beginning with localhost would let
        // this one through.
        QTest::newRow("http to a name ending in localhost") << "http://localhost.example.org" << QUrl();
        QTest::newRow("http to localhost") << "http://localhost:8080" << QUrl("http://localhost:8080/services/rest/");
        QTest::newRow("http to IPv6 loopback") << "http://[::1]:8080" << QUrl("http://[::1]:8080/services/rest/");
        QTest::newRow("https elsewhere") << "https://api.example.org" << QUrl("https://api.example.org/services/rest/");
    }

    void endpoints()
    {
        QFETCH(QString, hostname);
        QFETCH(QUrl, endpoint);
        QCOMPARE(QMPhotoSearch::endpointForHostname(hostname), endpoint);
    }

    // Turns a full set of options into a query and reads it back piece by piece, so the order of
    // the parameters does not matter.
    void searchQuery()
    {
        const QVariantMap options{
            {QMPhotoSearchText, "cats%20%26%20dogs"},
            {QMPhotoSearchSortField, QMPhotoSearchSortFieldInterestingness},
            {QMPhotoSearchSortDirection, 1},
            {QMPhotoSearchExtras, QStringList{QMPhotoSearchExtrasFieldSizeLinks, QMPhotoSearchExtrasFieldLicense,
                                              QMPhotoSearchExtrasFieldOwnerName, QMPhotoSearchExtrasFieldUsage,
                                              QMPhotoSearchExtrasFieldViews}},
            {QMPhotoSearchMediaType, QMPhotoSearchMediaTypePhotos},
            {QMPhotoSearchResultSetSizeLimit, qint64(100)},
            {QMPhotoSearchStartPage, qint64(2)},
            {QMPhotoSearchLicense, "4,5,7,8,9,10"},
        };
        const QUrlQuery query(QMPhotoSearch::searchQueryForOptions(options));
        // The term went in encoded and must come out after a single decoding. Full decoding has to
        // be asked for, since by default QUrlQuery leaves an escaped ampersand as %26.
        QCOMPARE(query.queryItemValue("text", QUrl::FullyDecoded), QStringLiteral("cats & dogs"));
        QCOMPARE(query.queryItemValue("sort"), QStringLiteral("interestingness-desc"));
        // The one size links option stands for ten url_ fields, followed by one name for each of
        // the other four options, in the order they were given.
        QCOMPARE(query.queryItemValue("extras"),
                 QStringLiteral("url_sq,url_t,url_s,url_q,url_m,url_n,url_z,url_c,url_l,url_o,license,owner_name,usage,views"));
        QCOMPARE(query.queryItemValue("media"), QStringLiteral("photos"));
        QCOMPARE(query.queryItemValue("per_page"), QStringLiteral("100"));
        QCOMPARE(query.queryItemValue("page"), QStringLiteral("2"));
        QCOMPARE(query.queryItemValue("license"), QStringLiteral("4,5,7,8,9,10"));
        // An option that was not set is left out altogether, not sent with an empty value.
        QVERIFY(!query.hasQueryItem("tags"));
    }

    // Direction 1 means descending and 0 ascending, and without one the order is descending.
    // Relevance has no direction, so the 1 given with it is ignored. An unknown field is never
    // passed on to the service.
    void sortValues_data()
    {
        QTest::addColumn<QVariant>("field");
        QTest::addColumn<QVariant>("direction");
        QTest::addColumn<QString>("sort");
        QTest::newRow("relevance") << QVariant(QMPhotoSearchSortFieldRelevance) << QVariant(1) << "relevance";
        QTest::newRow("interesting") << QVariant(QMPhotoSearchSortFieldInterestingness) << QVariant(1) << "interestingness-desc";
        QTest::newRow("date, no direction") << QVariant(QMPhotoSearchSortFieldDatePosted) << QVariant() << "date-posted-desc";
        QTest::newRow("date ascending") << QVariant(QMPhotoSearchSortFieldDatePosted) << QVariant(0) << "date-posted-asc";
        QTest::newRow("unknown") << QVariant("drop table") << QVariant(1) << "";
        QTest::newRow("none") << QVariant() << QVariant(1) << "";
    }

    void sortValues()
    {
        QFETCH(QVariant, field);
        QFETCH(QVariant, direction);
        QFETCH(QString, sort);
        QVariantMap options{{QMPhotoSearchTags, "cat"}};
        // An invalid variant means that the key is left out, so those rows test a missing option
        // and not one with an empty value.
        if (field.isValid())
            options.insert(QMPhotoSearchSortField, field);
        if (direction.isValid())
            options.insert(QMPhotoSearchSortDirection, direction);
        const QUrlQuery query(QMPhotoSearch::searchQueryForOptions(options));
        // queryItemValue() gives an empty string for a parameter that is not there, which is how
        // the rows without a sort order match.
        QCOMPARE(query.queryItemValue("sort"), sort);
        QCOMPARE(query.queryItemValue("tags"), QStringLiteral("cat"));
    }

    // Paging values outside the range are moved to its nearest end, 100000 to 500 and -4 to 1, so
    // the search still goes out. In the licence list only the entries that are no valid number are
    // dropped.
    void pagingValuesAreBounded()
    {
        const QUrlQuery query(QMPhotoSearch::searchQueryForOptions(
            {{QMPhotoSearchText, "x"}, {QMPhotoSearchResultSetSizeLimit, 100000}, {QMPhotoSearchStartPage, -4},
             {QMPhotoSearchLicense, "4, x,-1,7"}}));
        QCOMPARE(query.queryItemValue("per_page"), QStringLiteral("500"));
        QCOMPARE(query.queryItemValue("page"), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue("license"), QStringLiteral("4,7"));
    }

    // User name, password, key and signature must not show up in text meant for logs or messages.
    void redactedURL()
    {
        const QUrl url("https://u:p@api.flickr.com/services/rest/?method=flickr.photos.search&api_key=deadbeef&text=a%26b&api_sig=cafe");
        const QString redacted = QMServiceRequest::redactedURLString(url);
        QVERIFY(!redacted.contains("deadbeef"));
        QVERIFY(!redacted.contains("cafe"));
        QVERIFY(!redacted.contains("u:p"));
        // The term has to stay encoded: written as a plain ampersand, it would look like the start
        // of another parameter.
        QVERIFY(redacted.contains("text=a%26b"));
    }

    void serviceMessageEchoingTheKey()
    {
        // A broken or hostile service repeats the key in its message.
        const QString key = QStringLiteral("5a3f0c1e9b7d4e2f8a6c0b1d3e5f7a9c");
        const QUrl url("https://api.flickr.com/services/rest/?method=flickr.photos.search&api_key=" + key + "&text=x");
        // The j in the raw strings is needed because the second one contains a bracket followed by
        // a quote, which would end a plain raw string. The address passed along carries the same
        // key as the message.
        const QMServiceRequest::Answer answer = QMServiceRequest::parseBody(
            R"j({"stat":"fail","code":100,"message":"Invalid API Key ()j" + key.toUtf8() + R"j( not found)"})j", url);
        QCOMPARE(answer.error.code(), 100);
        // Only the key is taken out. The words around it stay, so the user still learns what the
        // service complained about.
        QVERIFY(answer.error.localizedDescription().startsWith("Invalid API Key ("));
        QVERIFY(!answer.error.localizedDescription().contains(key));
        QVERIFY(!answer.error.failingURLString().contains(key));
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
