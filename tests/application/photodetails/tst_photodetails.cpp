// A photo's details in the real program: bin/Pelorin with its real interface
// resources, in a window of the test's own display, against the sample
// service.
//   - The space bar in the grid opens the preview panel on the selected
//     photo (its title, its size-3 image fetched); closing the search window
//     while the panel shows only hides the panel, and the program runs on.
//   - The hover inspector, switched on from the View menu, shows the hovered
//     photo's title and owner and the owner's icon; moving on to another
//     owner's photo while the first owner's icon is still on its way shows
//     the second owner's icon, never the first one's, also after the first
//     one would have arrived.
#include <QtTest>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QUrlQuery>

#include "SampleCatalogue.h"
#include "SampleService.h"
#include "quellmark/QMPhoto.h"
#include "support/AccessibleTexts.h"
#include "support/PrivateSessionMain.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleProgram.h"

using sampleservice::CataloguePhoto;
using sampleservice::CatalogueUser;
using sampleservice::FailureKind;
using sampleservice::FailureScope;
using sampleservice::SampleService;

namespace {

constexpr int kWait = 30000;
constexpr int kPageSize = 8;   // two rows of the grid, empty space below them

bool isPhotoPixel(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.hsvSaturation() > 60 && colour.value() > 40;
}

// The centres of the photos on the first row of photos in the image (window
// coordinates): runs of photo pixels across the row, each wide enough to be
// a thumbnail.
QList<QPoint> firstRowPhotoCentres(const QImage& window)
{
    const QImage rgb = window.convertToFormat(QImage::Format_RGB32);
    for (int y = 60; y < rgb.height() - 20; y += 4) {
        QList<QPoint> centres;
        int runStart = -1;
        for (int x = 0; x <= rgb.width(); ++x) {
            const bool photo = x < rgb.width() && isPhotoPixel(rgb.pixel(x, y));
            if (photo && runStart < 0)
                runStart = x;
            if (!photo && runStart >= 0) {
                if (x - runStart >= 40)
                    centres.append(QPoint((runStart + x) / 2, y + 15));
                runStart = -1;
            }
        }
        if (centres.size() >= 3)
            return centres;
    }
    return {};
}

// How many pixels of the image lie close to a colour.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 24)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c(rgb.pixel(x, y));
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance
                && qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace

class TestPhotoDetails : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleProgram tree;
    testsupport::AccessibleTexts accessible;
    std::unique_ptr<ProgramUnderTest> pelorin;
    QString window;
    QList<const CataloguePhoto*> page;

    static bool xdotool(const QStringList& arguments, QString* output = nullptr)
    {
        return ProgramUnderTest::xdotool(arguments, output, kWait);
    }
    bool key(const QString& keys) { return xdotool({"key", "--clearmodifiers", keys}); }
    bool pointAt(const QPoint& point)
    {
        return xdotool({"mousemove", "--sync", "--window", window, QString::number(point.x()), QString::number(point.y())});
    }
    QImage grabWindow() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }
    QStringList visibleWindows(const QString& nameRegex) const { return pelorin->windows(nameRegex); }
    // The preview panel, while it shows: the program's other titled window
    // (it carries the shown item's title).
    bool previewShows() const
    {
        QStringList others = visibleWindows(QStringLiteral("."));
        others.removeAll(window);
        return !others.isEmpty();
    }
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto& request : service.requests())
            paths.append(request.path);
        return paths;
    }
    QMPhotoPtr photoOf(const CataloguePhoto* photo) const { return QMPhoto::createFromJSON(service.photoJSON(*photo)); }
    QString sizePath(const CataloguePhoto* photo, int conceptualSize) const
    {
        const auto link = photoOf(photo)->photoSizeLinks().linkForConceptualSize(conceptualSize);
        return link ? link->photoURL().path() : QString();
    }
    // The photo of the page whose title the program's windows show now.
    const CataloguePhoto* photoShown(const QStringList& texts) const
    {
        for (const auto* photo : page)
            if (!photo->title.isEmpty() && texts.contains(photo->title))
                return photo;
        return nullptr;
    }
    // Clicks the control of the program's windows that has this name.
    bool clickControl(const QString& name)
    {
        QRect rect;
        if (!QTest::qWaitFor([&] { return !(rect = accessible.screenRectOf(name)).isEmpty(); }, kWait))
            return false;
        return xdotool({"mousemove", "--sync", QString::number(rect.center().x()), QString::number(rect.center().y())})
               && xdotool({"click", "1"});
    }
    // The owner's icon as the inspector shows it now (the screen under it).
    QImage shownIcon()
    {
        const QRect rect = accessible.screenRectOf(QStringLiteral("Owner's Icon"));
        if (rect.isEmpty())
            return {};
        return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY(service.start(0, true));
        QVERIFY(accessible.start());
        QVERIFY(tree.make(service.hostname(), SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()));
    }

    void init()
    {
        QVariantMap settings = testsupport::SampleProgram::quietStart();
        settings.insert(QStringLiteral("PLPreferencesNumberOfResultsKey"), kPageSize);
        settings.insert(QStringLiteral("PLBrowserZoomFactor"), 0.25);
        QVERIFY(testsupport::SampleProgram::writeSettings(settings));
        // No term of an earlier run searched again at the start.
        QFile::remove(QDir(qEnvironmentVariable("XDG_STATE_HOME", QDir::homePath() + QStringLiteral("/.local/state")))
                          .filePath(QStringLiteral("Pelorin/SearchWindow.json")));
        service.clearRequests();
        service.clearFailure();
        pelorin = std::make_unique<ProgramUnderTest>(tree.program());
        pelorin->setEnvironment(testsupport::AccessibleTexts::environment());
        QVERIFY(pelorin->start());
        window = pelorin->waitForWindow(QStringLiteral("Pelorin$"), kWait);
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool({"windowsize", "--sync", window, "860", "700"}));
        QVERIFY(xdotool({"windowmove", "--sync", window, "0", "0"}));
        QVERIFY(xdotool({"windowfocus", "--sync", window}));

        // A search, and its page's thumbnails in the grid.
        QVERIFY(key(QStringLiteral("ctrl+f")));
        QVERIFY(xdotool({"type", "--delay", "20", "sample"}));
        QVERIFY(key(QStringLiteral("Return")));
        QUrlQuery search;
        QVERIFY(QTest::qWaitFor([&] {
            for (const auto& request : service.requests())
                if (request.query.queryItemValue(QStringLiteral("method")) == QLatin1String("flickr.photos.search")) {
                    search = request.query;
                    return true;
                }
            return false;
        }, kWait));
        page = service.matchingPhotos(search).mid(0, kPageSize);
        QCOMPARE(page.size(), kPageSize);
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList paths = requestedPaths();
            return std::all_of(page.cbegin(), page.cend(), [&](const auto* photo) {
                const QString path = sizePath(photo, 1);
                return path.isEmpty() || paths.contains(path);
            });
        }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return firstRowPhotoCentres(grabWindow()).size() >= 3; }, kWait));
        QTest::qWait(500);
    }

    void cleanup() { pelorin.reset(); }

    void spaceBarPreviewsTheSelectionAndClosingTheWindowOnlyHidesIt()
    {
        const QList<QPoint> cells = firstRowPhotoCentres(grabWindow());
        QVERIFY(!cells.isEmpty());
        QVERIFY(pointAt(cells.first()));
        QVERIFY(xdotool({"click", "1"}));
        QTest::qWait(300);
        QVERIFY(!previewShows());

        // The space bar: the panel shows the selected photo, whose size-3
        // image is fetched for it.
        QVERIFY(key(QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return previewShows(); }, kWait));
        const CataloguePhoto* previewed = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (previewed = photoShown(accessible.texts())) != nullptr; }, kWait));
        const QString medium = sizePath(previewed, 3);
        if (!medium.isEmpty())
            QVERIFY2(QTest::qWaitFor([&] { return requestedPaths().contains(medium); }, kWait), qPrintable(medium));
        // One photo selected: the grid keeps the keyboard, so the space bar
        // hides the panel again, and shows it once more.
        QVERIFY(key(QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return !previewShows(); }, kWait));
        QVERIFY(key(QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return previewShows(); }, kWait));

        // Closing the search window while the panel shows hides the panel;
        // the window stays open and the program runs on.
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QVERIFY(QTest::qWaitFor([&] { return !previewShows(); }, kWait));
        QTest::qWait(800);
        QVERIFY(pelorin->isRunning());
        QVERIFY(visibleWindows(QStringLiteral("Pelorin$")).contains(window));

        // Escape in the grid hides a shown panel; with the panel hidden,
        // closing the window closes it (and, the last window, quits).
        QVERIFY(key(QStringLiteral("space")));
        QVERIFY(QTest::qWaitFor([&] { return previewShows(); }, kWait));
        QVERIFY(key(QStringLiteral("Escape")));
        QVERIFY(QTest::qWaitFor([&] { return !previewShows(); }, kWait));
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QVERIFY(QTest::qWaitFor([&] { return !visibleWindows(QStringLiteral("Pelorin$")).contains(window); }, kWait));
    }

    void inspectorShowsTheOwnersIconAndNeverThePreviousOwners()
    {
        // Switched on from the View menu; its title then offers to hide.
        QVERIFY(clickControl(QStringLiteral("View")));
        QVERIFY(clickControl(QStringLiteral("Show Tooltips")));
        QTest::qWait(300);

        // Which photo each cell of the first row holds, read from the
        // inspector as the pointer moves over them.
        const QList<QPoint> cells = firstRowPhotoCentres(grabWindow());
        QVERIFY(cells.size() >= 2);
        QList<QPair<QPoint, const CataloguePhoto*>> hovered;
        for (const QPoint& cell : cells) {
            QVERIFY(pointAt(cell));
            // The pop-over shows the photo under the pointer (a photo's
            // picture may have made two runs: its second one shows no new photo).
            const CataloguePhoto* shown = nullptr;
            const bool newPhoto = QTest::qWaitFor([&] {
                shown = photoShown(accessible.texts());
                return shown && (hovered.isEmpty() || shown != hovered.last().second);
            }, hovered.isEmpty() ? kWait : 3000);
            if (!newPhoto && shown && shown == hovered.last().second)
                continue;
            QVERIFY(newPhoto);
            hovered.append({cell, shown});
            const CatalogueUser* owner = service.userWithNSID(shown->ownerNsid);
            QVERIFY(owner);
            QVERIFY(QTest::qWaitFor([&] { return accessible.texts().contains(owner->username); }, kWait));
        }

        // Two photos of owners with icons of their own, of different colours.
        auto iconColour = [&](const CataloguePhoto* photo) {
            return sampleservice::renderBuddyIcon(*service.userWithNSID(photo->ownerNsid)).pixelColor(2, 2);
        };
        auto hasIcon = [&](const CataloguePhoto* photo) { return service.userWithNSID(photo->ownerNsid)->iconServer != 0; };
        int first = -1, second = -1;
        for (int i = 0; i < hovered.size() && second < 0; ++i)
            for (int j = 0; j < hovered.size() && second < 0; ++j) {
                const auto* a = hovered[i].second;
                const auto* b = hovered[j].second;
                if (i != j && hasIcon(a) && hasIcon(b) && a->ownerNsid != b->ownerNsid) {
                    const QColor ca = iconColour(a), cb = iconColour(b);
                    if (qAbs(ca.red() - cb.red()) + qAbs(ca.green() - cb.green()) + qAbs(ca.blue() - cb.blue()) > 90) {
                        first = i;
                        second = j;
                    }
                }
            }
        if (second < 0)
            QSKIP("the first row has no two owners with distinct icons");
        const auto* firstPhoto = hovered[first].second;
        const auto* secondPhoto = hovered[second].second;
        const CatalogueUser* firstOwner = service.userWithNSID(firstPhoto->ownerNsid);
        const CatalogueUser* secondOwner = service.userWithNSID(secondPhoto->ownerNsid);
        const QColor firstColour = iconColour(firstPhoto);
        const QColor secondColour = iconColour(secondPhoto);
        const QString firstIconPath = service.buddyIconURL(*firstOwner).path();
        const QString secondIconPath = service.buddyIconURL(*secondOwner).path();

        // The pointer below the last row finds no item: the pop-over goes.
        QVERIFY(pointAt(QPoint(cells.first().x(), 700 - 12)));
        QVERIFY(QTest::qWaitFor([&] { return photoShown(accessible.texts()) == nullptr; }, kWait));

        // The first owner's icon comes slowly (16 pieces, 250 ms apart).
        service.clearRequests();
        service.setFailure(FailureScope::Images, FailureKind::SlowBody, 250, 1);
        QElapsedTimer sinceFirstIcon;
        QVERIFY(pointAt(hovered[first].first));
        QVERIFY(QTest::qWaitFor([&] { return requestedPaths().contains(firstIconPath); }, kWait));
        sinceFirstIcon.start();

        // Straight on to the second owner's photo: its icon shows, never
        // the first owner's.
        QVERIFY(pointAt(hovered[second].first));
        QVERIFY(QTest::qWaitFor([&] { return photoShown(accessible.texts()) == secondPhoto; }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return pixelsNear(shownIcon(), secondColour) > 300; }, kWait));
        QVERIFY(requestedPaths().contains(secondIconPath));
        while (sinceFirstIcon.elapsed() < 16 * 250 + 2000) {
            const QImage icon = shownIcon();
            QVERIFY(!icon.isNull());
            QVERIFY2(pixelsNear(icon, firstColour) < 100, "the first owner's icon shows beside the second photo");
            QVERIFY(pixelsNear(icon, secondColour) > 300);
            QTest::qWait(200);
        }
        QCOMPARE(photoShown(accessible.texts()), secondPhoto);
    }
};

PELORIN_TEST_MAIN_ON_PRIVATE_SESSION(TestPhotoDetails)

#include "tst_photodetails.moc"
