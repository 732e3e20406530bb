// Searching in the real program: bin/Pelorin with its real interface
// resources, in a window of the test's own display, against the sample
// service. The user types a term and Return and sees the first page's
// thumbnails; a wheel step at the end of the grid fetches the next page with
// the same options, merged without making the earlier photos again, while
// the scroller and the keys fetch nothing; a service error shows its title,
// reason and recovery text; a search that finds nothing says "No Results".
#include <QtTest>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QUrlQuery>

#include "SampleService.h"
#include "quellmark/QMPhoto.h"
#include "support/AccessibleTexts.h"
#include "support/PrivateSessionMain.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleProgram.h"

using sampleservice::FailureKind;
using sampleservice::FailureScope;
using sampleservice::SampleService;

namespace {

constexpr int kWait = 30000;
constexpr int kPageSize = 40;

bool xdotool(const QStringList& arguments, QString* output = nullptr)
{
    return ProgramUnderTest::xdotool(arguments, output, 30000);
}

// Pixels of clearly coloured photos: the window's own greys are not.
int photoPixels(const QImage& image)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor colour(line[x]);
            if (colour.hsvSaturation() > 90 && colour.value() > 60)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestSearching : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleProgram tree;
    testsupport::AccessibleTexts accessible;
    QProcess pelorin;
    QString window;

    QList<QUrlQuery> searches() const
    {
        QList<QUrlQuery> found;
        for (const auto& request : service.requests())
            if (request.query.queryItemValue(QStringLiteral("method")) == QLatin1String("flickr.photos.search"))
                found.append(request.query);
        return found;
    }
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto& request : service.requests())
            paths.append(request.path);
        return paths;
    }
    // The photos the service answers for a recorded search.
    QList<const sampleservice::CataloguePhoto*> pageOf(const QUrlQuery& search) const
    {
        const int page = search.queryItemValue(QStringLiteral("page")).toInt();
        const int perPage = search.queryItemValue(QStringLiteral("per_page")).toInt();
        return service.matchingPhotos(search).mid((page - 1) * perPage, perPage);
    }
    // Where a photo's grid thumbnail is fetched from: its thumbnail size, else
    // its largest; empty for a photo without images.
    QString thumbnailPath(const sampleservice::CataloguePhoto* photo) const
    {
        const QMPhotoSizeLinks links = QMPhoto::createFromJSON(service.photoJSON(*photo))->photoSizeLinks();
        auto link = links.linkForConceptualSize(1);
        if (!link)
            link = links.largestAvailablePhotoLink();
        return link ? link->photoURL().path() : QString();
    }
    bool allThumbnailsRequested(const QList<const sampleservice::CataloguePhoto*>& photos) const
    {
        const QStringList paths = requestedPaths();
        return std::all_of(photos.cbegin(), photos.cend(), [&](const auto* photo) {
            const QString path = thumbnailPath(photo);
            return path.isEmpty() || paths.contains(path);
        });
    }
    QImage grabWindow() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }
    bool key(const QString& keys) { return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}); }
    // Moves the pointer to a point of the window (its client area's coordinates).
    bool pointAt(int x, int y)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
                        QString::number(x), QString::number(y)});
    }
    QSize windowSize()
    {
        QString geometry;
        xdotool({QStringLiteral("getwindowgeometry"), window}, &geometry);
        const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    }
    // Types a term into the search field (Edit > Find) and sends it.
    bool search(const QString& term)
    {
        return key(QStringLiteral("ctrl+f")) && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), term})
               && key(QStringLiteral("Return"));
    }
    // Wheel steps over the middle of the window until the service has
    // received count searches.
    bool wheelUntilSearches(int count)
    {
        const QSize size = windowSize();
        if (!size.isValid() || !pointAt(size.width() / 2, size.height() / 2))
            return false;
        return QTest::qWaitFor([&] {
            xdotool({QStringLiteral("click"), QStringLiteral("5")});
            return searches().size() >= count;
        }, kWait);
    }
    // Clicks the control of the program's windows that has this name.
    bool clickControl(const QString& name)
    {
        QRect rect;
        if (!QTest::qWaitFor([&] { return !(rect = accessible.screenRectOf(name)).isEmpty(); }, kWait))
            return false;
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(rect.center().x()),
                        QString::number(rect.center().y())})
               && xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    // Clicks a scope bar item: its own button while its group has room in
    // the bar, else, in the menu of the folded group (a button named after
    // the group's label), the item at its place among items (the menu's
    // items are not on the accessibility bus: keys choose it).
    bool clickScopeItem(const QString& title, const QString& group, const QStringList& items)
    {
        if (!accessible.screenRectOf(title).isEmpty())
            return clickControl(title);
        const int index = items.indexOf(title);
        if (index < 0 || !clickControl(group))
            return false;
        QTest::qWait(300);   // the menu opens
        QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")};
        for (int i = 0; i <= index; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        return xdotool(keys);
    }
    // Every text the program's windows show now, once one of them is text
    // (an alert's message), read as a screen reader reads them; what they
    // show after the wait when it never comes (the caller's check fails).
    QString textsOnceShown(const QString& text)
    {
        QStringList texts;
        (void)QTest::qWaitFor([&] {
            texts = accessible.texts();
            return texts.contains(text);
        }, kWait);
        return texts.join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY(service.start(0, true));
        QVERIFY(accessible.start());
        QVERIFY(tree.make(service.hostname(), SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()));
    }

    void init()
    {
        QVariantMap settings = testsupport::SampleProgram::quietStart();
        settings.insert(QStringLiteral("PLPreferencesNumberOfResultsKey"), kPageSize);
        QVERIFY(testsupport::SampleProgram::writeSettings(settings));
        // Each case starts without the last case's term.
        QVERIFY(testsupport::SampleProgram::forgetWindowState());
        service.clearRequests();
        service.clearFailure();
        pelorin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pelorin.setProcessEnvironment(testsupport::AccessibleTexts::environment());
        pelorin.start(tree.program(), QStringList());
        QVERIFY2(pelorin.waitForStarted(), qPrintable(pelorin.errorString()));
        QString windows;
        QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                         QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pelorin.processId()), QStringLiteral("--name"),
                         QStringLiteral("Pelorin$")},
                        &windows));
        window = windows.section(QLatin1Char('\n'), 0, 0);
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    }

    void cleanup()
    {
        if (pelorin.state() != QProcess::NotRunning) {
            pelorin.terminate();
            if (!pelorin.waitForFinished(20000)) {
                pelorin.kill();
                pelorin.waitForFinished();
            }
        }
    }

    void searchShowsThePageAndOnlyTheWheelFetchesTheNext()
    {
        const int before = photoPixels(grabWindow());
        QVERIFY(search(QStringLiteral("sample")));
        QVERIFY(QTest::qWaitFor([&] { return !searches().isEmpty(); }, kWait));
        const QUrlQuery first = searches().first();
        QCOMPARE(first.queryItemValue(QStringLiteral("text")), QStringLiteral("sample"));
        QCOMPARE(first.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(first.queryItemValue(QStringLiteral("per_page")), QString::number(kPageSize));
        const auto firstPage = pageOf(first);
        QCOMPARE(firstPage.size(), kPageSize);
        QVERIFY(QTest::qWaitFor([&] { return allThumbnailsRequested(firstPage); }, kWait));

        // The thumbnails show: the grid fills with photos.
        int shown = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (shown = photoPixels(grabWindow())) > before + 20000; }, kWait),
                 qPrintable(QStringLiteral("photo pixels: %1 before, %2 after").arg(before).arg(shown)));

        // The keys and the scroller reach the end and fetch nothing.
        const QSize size = windowSize();
        QVERIFY(size.isValid());
        QVERIFY(pointAt(size.width() / 2, size.height() / 2));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        for (const QString& keys : {QStringLiteral("End"), QStringLiteral("Next"), QStringLiteral("Down")})
            QVERIFY(key(keys));
        QVERIFY(pointAt(size.width() - 5, size.height() - 30));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("8"), QStringLiteral("--delay"),
                         QStringLiteral("60"), QStringLiteral("1")}));
        QTest::qWait(1500);
        QCOMPARE(searches().size(), 1);

        // A wheel step at the end asks for page 2 with the same options.
        QVERIFY(wheelUntilSearches(2));
        QTest::qWait(500);
        const QList<QUrlQuery> sent = searches();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[1].queryItemValue(QStringLiteral("page")), QStringLiteral("2"));
        for (const QString& option : QStringList{"text", "per_page", "sort", "extras", "media", "license"})
            QCOMPARE(sent[1].queryItemValue(option), first.queryItemValue(option));

        // The new page's thumbnails come; the earlier photos keep their
        // items, so none of their thumbnails is fetched again.
        const auto secondPage = pageOf(sent[1]);
        QCOMPARE(secondPage.size(), kPageSize);
        QVERIFY(QTest::qWaitFor([&] { return allThumbnailsRequested(secondPage); }, kWait));
        const QStringList paths = requestedPaths();
        for (const auto* photo : firstPage + secondPage)
            if (!thumbnailPath(photo).isEmpty())
                QCOMPARE(paths.count(thumbnailPath(photo)), 1);
    }

    void aLicenceClickSearchesFromPageOneAndASizeClickOnlyFilters()
    {
        const int empty = photoPixels(grabWindow());
        QVERIFY(search(QStringLiteral("sample")));
        QVERIFY(QTest::qWaitFor([&] { return !searches().isEmpty() && allThumbnailsRequested(pageOf(searches().first())); }, kWait));
        QVERIFY(wheelUntilSearches(2));
        QVERIFY(QTest::qWaitFor([&] { return allThumbnailsRequested(pageOf(searches().at(1))); }, kWait));
        const QUrlQuery before = searches().first();

        // A licence: the same term again, from page 1, with the licences
        // that allow commercial use.
        QCOMPARE(before.queryItemValue(QStringLiteral("license"), QUrl::FullyDecoded), QStringLiteral("1,2,3,4,5,6"));
        const QStringList licences{"Creative Commons", "Commercial Use", "Derivative Works"};
        QVERIFY(clickScopeItem(QStringLiteral("Commercial Use"), QStringLiteral("License"), licences));
        QVERIFY(QTest::qWaitFor([&] { return searches().size() >= 3; }, kWait));
        const QUrlQuery licensed = searches().at(2);
        QCOMPARE(licensed.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(licensed.queryItemValue(QStringLiteral("license"), QUrl::FullyDecoded), QStringLiteral("7,4,6,5"));
        for (const QString& option : QStringList{"text", "per_page", "sort", "extras", "media"})
            QCOMPARE(licensed.queryItemValue(option), before.queryItemValue(option));
        const auto page = pageOf(licensed);
        QVERIFY(!page.isEmpty());
        for (const auto* photo : page)
            QVERIFY(photo->license >= 4 && photo->license <= 7);
        QVERIFY(QTest::qWaitFor([&] { return allThumbnailsRequested(page); }, kWait));
        int shown = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (shown = photoPixels(grabWindow())) > empty + 20000; }, kWait),
                 qPrintable(QStringLiteral("photo pixels: %1 empty, %2 shown").arg(empty).arg(shown)));

        const QStringList sizes{"Any", "480px", "720px", "1080px", "1800px", "2160px"};
        // A minimum size larger than every photo: the grid empties, without
        // a request; any size brings the photos back, again without one.
        QVERIFY(clickScopeItem(QStringLiteral("2160px"), QStringLiteral("Min. Size"), sizes));
        QVERIFY2(QTest::qWaitFor([&] { return (shown = photoPixels(grabWindow())) < empty + 5000; }, kWait),
                 qPrintable(QStringLiteral("photo pixels: %1 empty, %2 filtered").arg(empty).arg(shown)));
        QVERIFY(clickScopeItem(QStringLiteral("Any"), QStringLiteral("Min. Size"), sizes));
        QVERIFY2(QTest::qWaitFor([&] { return (shown = photoPixels(grabWindow())) > empty + 20000; }, kWait),
                 qPrintable(QStringLiteral("photo pixels: %1 empty, %2 shown again").arg(empty).arg(shown)));
        QTest::qWait(500);
        QCOMPARE(searches().size(), 3);
    }

    void aServiceErrorShowsItsTexts()
    {
        service.setFailure(FailureScope::API, FailureKind::ErrorCode, 105, 1);
        QVERIFY(search(QStringLiteral("tenth")));
        const QString texts = textsOnceShown(QStringLiteral("Flickr is Unavailable"));
        QVERIFY2(texts.contains(QStringLiteral("Flickr is Unavailable")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral("The Flickr service is unavailable at the moment.")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral("Code: 105")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral("Please wait for a period and try again later.")), qPrintable(texts));
    }

    void nothingFoundSaysNoResults()
    {
        QVERIFY(search(QStringLiteral("nosuchwordanywhere")));
        const QString texts = textsOnceShown(QStringLiteral("No Results"));
        QVERIFY2(texts.contains(QStringLiteral("No Results")), qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral("Your search returned no results.")), qPrintable(texts));
        QCOMPARE(searches().size(), 1);
    }
};

PELORIN_TEST_MAIN_ON_PRIVATE_SESSION(TestSearching)

#include "tst_searching.moc"
