// The sample photo service: its catalogue, its images and failures, and the
// program answering curl.
#include <QtTest>

#include "SampleService.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QUrlQuery>
#include <QTcpSocket>

using namespace sampleservice;

namespace {

// In milliseconds; the upper bound for each wait on the network or a process, not a delay that a
// passing test has to sit out.
constexpr int kWait = 20000;

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Header names are case-insensitive, so both this lookup and fetch use lower case. A header
    // that is absent gives an empty value, and of a repeated one the last stays.
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// Sends one GET and waits in a local event loop, which also lets a server living on this same
// thread accept and answer the request. Redirects are not followed unless the caller asks, so a
// test can look at the 302 itself.
Fetched fetch(const QUrl& url, QNetworkRequest::RedirectPolicy policy = QNetworkRequest::ManualRedirectPolicy)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    // The reply is declared after the manager and so is destroyed before it. It is a child of the
    // manager, and deleting it first takes it off the manager's list, so it is not deleted twice.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // On a time-out the loop ends with the request still running. The result then holds what has
    // arrived so far, and the status is 0 if no answer had begun.
    QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched f;
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.body = reply->readAll();
    f.error = reply->error();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        f.headers.insert(name.toLower(), value);
    return f;
}

} // namespace

// The tests share one service, started once in initTestCase, and compare what it sends over HTTP
// with what its catalogue says. A test that needs other options builds an instance of its own. One
// that changes the shared service has to leave it as it found it, because the later tests use it
// too.
class TestSampleService : public QObject {
    Q_OBJECT
    SampleService service;

    // Builds a call with the parameters that all methods need and adds the test's own at the end.
    // The port is part of baseUrl, so this is of use only after the service has started.
    QUrl api(const QString& query) const
    {
        QUrl url = service.baseUrl();
        url.setPath("/services/rest/");
        url.setQuery("api_key=" + SampleService::sampleAPIKey() + "&format=json&nojsoncallback=1&" + query);
        return url;
    }

private Q_SLOTS:
    // Port 0 lets the system pick a free port, so several runs can go on at the same time. If this
    // fails, Qt Test runs none of the other tests.
    void initTestCase() { QVERIFY(service.start(0)); }

    void catalogueCoversWhatDownloadsMeet()
    {
        const QList<CataloguePhoto>& photos = service.photos();
        QVERIFY(photos.size() > 4000);
        QSet<int> licenses;
        QSet<QString> titles;
        int withoutLinks = 0, withoutDownloadSize = 0, downloadable = 0, notDownloadable = 0;
        for (const CataloguePhoto& p : photos) {
            licenses.insert(p.license);
            titles.insert(p.title);
            // Three groups that a download treats differently: no sizes at all, sizes but no "l",
            // and the rest. The else keeps a photo without sizes from being counted in the second
            // group as well.
            if (p.sizes.isEmpty())
                ++withoutLinks;
            else if (std::none_of(p.sizes.cbegin(), p.sizes.cend(), [](const CatalogueSize& s) { return s.name == "l"; }))
                ++withoutDownloadSize;
            (p.canDownload ? downloadable : notDownloadable)++;
        }
        // Licences are handed out as index modulo 11, so any eleven photos in a row hold all codes
        // from 0 to 10.
        for (int code = 0; code <= 10; ++code)
            QVERIFY(licenses.contains(code));
        // These come from specialTitle. A null QString equals an empty one and hashes alike, so
        // the first entry looks for the photo without a title.
        for (const QString& title : {QString(), QStringLiteral("Cats/Dogs"), QStringLiteral("Sunset"),
                                     QStringLiteral("holiday.jpg"), QStringLiteral(".hidden sunset")})
            QVERIFY2(titles.contains(title), qPrintable(title));
        // 255 is the usual limit for one file name, so a title longer than this forces a download
        // to shorten it.
        QVERIFY(std::any_of(titles.cbegin(), titles.cend(), [](const QString& t) { return t.size() > 255; }));
        QVERIFY(withoutLinks > 0 && withoutDownloadSize > 0 && downloadable > 0 && notDownloadable > 0);
        // Deterministic.
        SampleService again;
        // An arbitrary place, well inside the list because more than 4000 photos were required
        // above. The id contains part of the photo's hash, so equal ids show that the generator
        // ran the same way twice.
        QCOMPARE(again.photos().at(1234).id, photos.at(1234).id);
        QCOMPARE(again.photos().at(1234).title, photos.at(1234).title);
    }

    void sortsAndFilters()
    {
        // Calls the search directly, without HTTP. The results are pointers into the catalogue of
        // the service, so comparing two lists compares the photos themselves and their order.
        const auto match = [&](const QString& query) { return service.matchingPhotos(QUrlQuery(query)); };
        const auto interesting = match("text=sunset&sort=interestingness-desc");
        QVERIFY(interesting.size() > 10);
        for (qsizetype i = 1; i < interesting.size(); ++i)
            QVERIFY(interesting.at(i - 1)->interestingness >= interesting.at(i)->interestingness);
        const auto recent = match("text=sunset&sort=date-posted-desc");
        QCOMPARE(match("text=sunset"), recent); // the service's default order
        for (qsizetype i = 1; i < recent.size(); ++i)
            QVERIFY(recent.at(i - 1)->datePosted >= recent.at(i)->datePosted);
        const auto oldest = match("text=sunset&sort=date-posted-asc");
        // Holds only because no two photos share a posting time: they are 5400 seconds apart plus
        // at most 3599, which leaves at least 1801 between neighbours. With ties, both orders
        // would fall back to the id and not mirror each other.
        QCOMPARE(oldest.first(), recent.last());
        // Relevance puts title matches first.
        const auto relevant = match("text=sunset&sort=relevance");
        // A hit in the title scores 4, while a tag and the description together give 3, so for a
        // single word a title match has to come first.
        QVERIFY(relevant.first()->title.contains("sunset", Qt::CaseInsensitive));
        QCOMPARE(relevant.size(), recent.size());

        for (const CataloguePhoto* p : match("tags=cat,owl&license=4,5"))
            QVERIFY((p->tags.contains("cat") || p->tags.contains("owl")) && (p->license == 4 || p->license == 5));
        for (const CataloguePhoto* p : match("tags=cat,owl&tag_mode=all"))
            QVERIFY(p->tags.contains("cat") && p->tags.contains("owl"));
        // Free text: every word somewhere in title, description or tags.
        for (const CataloguePhoto* p : match("text=golden%20owl"))
            QVERIFY(p->title.contains("Golden") && (p->title + p->description).contains("owl"));
        QVERIFY(match("text=sunset&media=videos").isEmpty());
    }

    void searchAnswersLikeTheService()
    {
        // The second page is full only if at least 14 photos match, so this also shows that the
        // page offset is applied and not just the page size.
        const Fetched f = fetch(api("method=flickr.photos.search&text=sunset&per_page=7&page=2&extras=url_t,url_l,license,usage,owner_name"));
        QCOMPARE(f.status, 200);
        const QJsonObject root = QJsonDocument::fromJson(f.body).object();
        QCOMPARE(root.value("stat").toString(), QStringLiteral("ok"));
        const QJsonObject page = root.value("photos").toObject();
        QCOMPARE(page.value("page").toInt(), 2);
        QCOMPARE(page.value("perpage").toInt(), 7);
        // The total is sent as a string although page and perpage are numbers; a client must cope
        // with both.
        QVERIFY(page.value("total").isString());
        QCOMPARE(page.value("photo").toArray().size(), 7);
        QVERIFY(page.value("photo").toArray().at(0).toObject().contains("can_download"));
    }

    void callbackWrapperWithoutNoJSONCallback()
    {
        QUrl url = api("method=flickr.photos.search&text=sunset");
        // The parameter stands in the middle of the query that api() builds, so it is cut out
        // together with its leading "&". The body is then a JavaScript call around the JSON
        // instead of plain JSON.
        url.setQuery(url.query().remove("&nojsoncallback=1"));
        const Fetched f = fetch(url);
        QVERIFY(f.body.startsWith("jsonFlickrApi({"));
    }

    void serviceErrors_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        QTest::newRow("no term") << "method=flickr.photos.search" << 3;
        QTest::newRow("unknown method") << "method=flickr.photos.nothing&text=x" << 112;
        // Error numbers belong to a method: people.getInfo reports an unknown user as 1, while in
        // the search's own table 1 is about too many tags.
        QTest::newRow("unknown user") << "method=flickr.people.getInfo&user_id=nobody" << 1;
    }

    void serviceErrors()
    {
        QFETCH(QString, query);
        QFETCH(int, code);
        // The failure is read from the JSON body, where "stat" and "code" stand; the HTTP status
        // is not looked at.
        const QJsonObject root = QJsonDocument::fromJson(fetch(api(query)).body).object();
        QCOMPARE(root.value("stat").toString(), QStringLiteral("fail"));
        QCOMPARE(root.value("code").toInt(), code);
    }

    void imagesAreJPEGsOfTheirSize()
    {
        // Nine or more sizes means a layout that reaches at least "l", so the squares and every
        // fixed edge length are covered. The iterator is used unchecked, which relies on the large
        // catalogue having such a photo.
        const CataloguePhoto& photo = *std::find_if(service.photos().cbegin(), service.photos().cend(),
                                                    [](const CataloguePhoto& p) { return p.sizes.size() >= 9; });
        for (const CatalogueSize& size : photo.sizes) {
            const Fetched f = fetch(service.imageURL(photo, size.name));
            QCOMPARE(f.status, 200);
            QCOMPARE(f.header("content-type"), QByteArray("image/jpeg"));
            QImage image;
            QVERIFY(image.loadFromData(f.body, "JPEG"));
            // The picture must be exactly as large as the catalogue announces, for each size,
            // including the rounded shorter sides.
            QCOMPARE(image.size(), QSize(size.width, size.height));
        }
        QUrl wrongSecret = service.imageURL(photo, photo.sizes.at(0).name);
        // The photo's secret is part of the address, so an address with another one has to be
        // answered like that of an unknown image.
        wrongSecret.setPath(wrongSecret.path().replace(photo.secret, "0000000000"));
        QCOMPARE(fetch(wrongSecret).status, 404);
    }

    void bigOriginals()
    {
        // This instance is never started: imageData makes the picture without a server, so no port
        // is needed.
        SampleService big(SampleServiceOptions{50, true, {}});
        const CataloguePhoto& photo = *std::find_if(big.photos().cbegin(), big.photos().cend(), [](const CataloguePhoto& p) {
            return std::any_of(p.sizes.cbegin(), p.sizes.cend(), [](const CatalogueSize& s) { return s.name == "o"; });
        });
        const QByteArray data = big.imageData(photo, "o");
        QVERIFY2(data.size() > 1'500'000, QByteArray::number(data.size()));
        // A second request must give the same bytes, so the grain that makes these files large may
        // not be random from call to call.
        QCOMPARE(big.imageData(photo, "o"), data);
    }

    void failurePrefixes_data()
    {
        QTest::addColumn<int>("kind");
        // The kind travels as an int and is cast back in the test. For HTTPStatus the argument is
        // the very status that the service has to answer with.
        QTest::addColumn<int>("argument");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << int(FailureKind::HTTPStatus) << 404 << 404;
        QTest::newRow("500") << int(FailureKind::HTTPStatus) << 500 << 500;
        QTest::newRow("auth") << int(FailureKind::AuthChallenge) << 0 << 401;
        QTest::newRow("redirect") << int(FailureKind::Redirect) << 0 << 302;
        QTest::newRow("file name") << int(FailureKind::SuggestedFileName) << 0 << 200;
        QTest::newRow("slow") << int(FailureKind::SlowBody) << 5 << 200;
    }

    void failurePrefixes()
    {
        QFETCH(int, kind);
        QFETCH(int, argument);
        QFETCH(int, status);
        const CataloguePhoto& photo = *std::find_if(service.photos().cbegin(), service.photos().cend(),
                                                    [](const CataloguePhoto& p) { return !p.sizes.isEmpty(); });
        const QUrl plain = service.imageURL(photo, photo.sizes.at(0).name);
        // The failure is written into the address, so it touches this one request and leaves the
        // shared service as it is for the next row.
        const Fetched f = fetch(SampleService::failingURL(plain, FailureKind(kind), argument));
        QCOMPARE(f.status, status);
        switch (FailureKind(kind)) {
        case FailureKind::AuthChallenge:
            QVERIFY(f.header("www-authenticate").startsWith("Basic"));
            break;
        case FailureKind::Redirect:
            // The redirect leads to the normal address of the same image, so a client that follows
            // it ends up with the picture. It can be checked here because fetch does not follow.
            QCOMPARE(QUrl(QString::fromLatin1(f.header("location"))), plain);
            break;
        case FailureKind::SuggestedFileName:
            // The suggested name tries to climb out of the download folder. The answer is
            // otherwise a normal one, hence the fallthrough: its body must be the complete image.
            QVERIFY(f.header("content-disposition").contains("../"));
            [[fallthrough]];
        case FailureKind::SlowBody:
            QCOMPARE(f.body, service.imageData(photo, photo.sizes.at(0).name));
            break;
        default:
            break;
        }
    }

    void truncatedBody()
    {
        const CataloguePhoto& photo = *std::find_if(service.photos().cbegin(), service.photos().cend(),
                                                    [](const CataloguePhoto& p) { return !p.sizes.isEmpty(); });
        // The sizes run from small to large, so the last is the largest and leaves the most to cut
        // off.
        const QUrl url = SampleService::failingURL(service.imageURL(photo, photo.sizes.last().name), FailureKind::TruncatedBody);
        const Fetched f = fetch(url);
        // Part of the body arrives and stays readable, so a client can tell the broken download
        // only by the error, which must therefore be set.
        QVERIFY(f.error != QNetworkReply::NoError);
        QVERIFY(f.body.size() < service.imageData(photo, photo.sizes.last().name).size());
    }

    void failureSwitchCountsDown()
    {
        // Arms the switch for the next two API requests. The test has to use up both, since a
        // failure left over would hit whichever test runs next.
        service.setFailure(FailureScope::API, FailureKind::ErrorCode, 116, 2);
        // Each call sends a new request and so uses up one failure. A successful answer has no
        // "code", which reads as 0.
        const auto code = [&] {
            return QJsonDocument::fromJson(fetch(api("method=flickr.photos.search&text=x")).body).object().value("code").toInt();
        };
        QCOMPARE(code(), 116);
        // Images are out of the switch's scope.
        const CataloguePhoto& photo = *std::find_if(service.photos().cbegin(), service.photos().cend(),
                                                    [](const CataloguePhoto& p) { return !p.sizes.isEmpty(); });
        // Fetched between the two failing calls on purpose: it must succeed, and it must not count
        // either, or the next call would already give 0.
        QCOMPARE(fetch(service.imageURL(photo, photo.sizes.at(0).name)).status, 200);
        QCOMPARE(code(), 116);
        QCOMPARE(code(), 0);
    }

    void buddyIcons()
    {
        // Five users are enough to include index 3, which has icon server 0 and so no icon of its
        // own; its address must deliver a picture as well.
        for (const CatalogueUser& user : service.users().mid(0, 5)) {
            const Fetched f = fetch(service.buddyIconURL(user));
            QCOMPARE(f.status, 200);
            QImage icon;
            QVERIFY(icon.loadFromData(f.body));
        }
    }

    void servesFromItsOwnThread()
    {
        SampleService threaded(SampleServiceOptions{100, false, {}});
        QVERIFY(threaded.start(0, true));
        // The main thread blocks in a plain socket; only a server on another
        // thread can answer.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, threaded.port());
        QVERIFY(socket.waitForConnected(kWait));
        // "Connection: close" makes the server hang up after its answer. That ends the read loop
        // below at once; with an open connection the last wait would run for the full 20 seconds.
        socket.write("GET /services/rest/?method=flickr.photos.search&api_key=k&format=json&nojsoncallback=1&text=sample "
                     "HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray response;
        while (socket.waitForReadyRead(kWait))
            response += socket.readAll();
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.left(200).constData());
        QVERIFY(response.contains("\"stat\":\"ok\""));
        threaded.stop();
        // Once stopped, the service reports port 0, so a caller can tell that it no longer
        // listens.
        QCOMPARE(threaded.port(), quint16(0));
    }

    void programAnswersCurl()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/sample-service";
        // The program is expected in the same folder as the test, so a build that puts it
        // elsewhere fails here with a clear line rather than at the start of the process.
        QVERIFY(QFileInfo::exists(program));
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is not installed");
        QProcess server;
        server.setProgram(program);
        // With port 0 the program picks a free port itself, and the test learns it from the first
        // line of output.
        server.setArguments({"--port", "0", "--photos", "300"});
        server.start();
        QVERIFY(server.waitForStarted());
        QByteArray line;
        // The line may arrive in pieces. The macro evaluates its expression again on each try, so
        // each try appends what is new until a line break shows up.
        QTRY_VERIFY_WITH_TIMEOUT((line += server.readAllStandardOutput()).contains('\n'), kWait);
        line = line.left(line.indexOf('\n'));
        QVERIFY2(line.startsWith("listening on http://127.0.0.1:"), line.constData());
        const QString base = QString::fromLatin1(line.mid(int(qstrlen("listening on "))));
        QVERIFY(QUrl(base).port() > 0);

        QProcess curl;
        // The arguments go to curl directly and not through a shell, so the "&" in the address
        // needs no quoting.
        curl.start("curl", {"-sS", "--max-time", "20",
                            base + "/services/rest/?method=flickr.photos.search&api_key=" + SampleService::sampleAPIKey() +
                                "&format=json&nojsoncallback=1&text=sample&per_page=5&extras=url_l,license"});
        QVERIFY(curl.waitForFinished(kWait));
        QCOMPARE(curl.exitCode(), 0);
        const QJsonObject root = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
        QCOMPARE(root.value("stat").toString(), QStringLiteral("ok"));
        QCOMPARE(root.value("photos").toObject().value("photo").toArray().size(), 5);
        // Every photo carries the tag "sample", so the search matches all 300 that were asked for,
        // while per_page cuts the list itself to 5.
        QCOMPARE(root.value("photos").toObject().value("total").toString(), QStringLiteral("300"));

        // On Unix this sends SIGTERM. A process killed by the signal would count as crashed, so
        // the program has to catch it and leave in the normal way.
        server.terminate();
        QVERIFY(server.waitForFinished(kWait));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    }

    void programRefusesABadPort()
    {
        QProcess server;
        // Ports end at 65535. The program has to give up by itself, within the wait, instead of
        // listening on some other port.
        server.start(QCoreApplication::applicationDirPath() + "/sample-service", {"--port", "70000"});
        QVERIFY(server.waitForFinished(kWait));
        QVERIFY(server.exitCode() != 0);
    }
};

QTEST_MAIN(TestSampleService)
#include "tst_sampleservice.moc"
