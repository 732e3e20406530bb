// Dragging photos out of the real program: bin/Pelorin with its real
// interface resources, in a window of the test's own display, against the
// sample service. The user searches, clicks a photo, selects the whole page
// with Ctrl+A, presses on the photo and drags it onto a folder of a file
// manager (a stand-in in another process that speaks the direct-save
// protocol): every photo of the page whose owner allows downloading is
// downloaded into that folder, the others are refused, and the downloads
// window shows.
#include <QtTest>

#include <QDir>
#include <QMultiHash>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>

#include "SampleService.h"
#include "support/DirectSaveTarget.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleProgram.h"
#include "support/SampleRequests.h"

using sampleservice::SampleService;

namespace {

constexpr int kWait = 60000;
constexpr int kPageSize = 12;

bool isPhotoPixel(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.hsvSaturation() > 60 && colour.value() > 40;
}

// The top-left-most point of the image (window coordinates) that lies well
// inside a photo: a 24-pixel square around it is nearly all photo. The
// window's own controls (highlighted buttons among them) are not that large
// and colourful.
QPoint firstPhotoPoint(const QImage& window)
{
    const QImage rgb = window.convertToFormat(QImage::Format_RGB32);
    for (int y = 12; y < rgb.height() - 12; y += 6)
        for (int x = 12; x < rgb.width() - 12; x += 6) {
            if (!isPhotoPixel(rgb.pixel(x, y)))
                continue;
            int photo = 0;
            for (int dy = -12; dy < 12; dy += 3)
                for (int dx = -12; dx < 12; dx += 3)
                    photo += isPhotoPixel(rgb.pixel(x + dx, y + dy));
            if (photo >= 60)
                return QPoint(x + 12, y + 12);
        }
    return {};
}

} // namespace

class TestDragging : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleProgram tree;
    QProcess pelorin;
    QString window;

    bool key(const QString& keys) { return ProgramUnderTest::xdotool({"key", "--clearmodifiers", keys}); }

    // The program's first visible window whose title matches, once it shows.
    QString programWindow(const QString& nameRegex)
    {
        QString windows;
        ProgramUnderTest::xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(pelorin.processId()),
                                   "--name", nameRegex},
                                  &windows, kWait);
        return windows.section(QLatin1Char('\n'), 0, 0);
    }
    QImage grabWindow() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The direct-save protocol is X11's");
        QVERIFY(service.start(0, true));
        QVERIFY(tree.make(service.hostname(), SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()));
        QVariantMap settings = testsupport::SampleProgram::quietStart();
        settings.insert(QStringLiteral("PLPreferencesNumberOfResultsKey"), kPageSize);
        settings.insert(QStringLiteral("PLBrowserZoomFactor"), 0.25);
        QVERIFY(testsupport::SampleProgram::writeSettings(settings));
        pelorin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pelorin.start(tree.program(), QStringList());
        QVERIFY2(pelorin.waitForStarted(), qPrintable(pelorin.errorString()));
        window = programWindow(QStringLiteral("Pelorin$"));
        QVERIFY(!window.isEmpty());
        // The search window on the left of the screen, the file manager's
        // folder on the right.
        QVERIFY(ProgramUnderTest::xdotool({"windowsize", "--sync", window, "860", "700"}));
        QVERIFY(ProgramUnderTest::xdotool({"windowmove", "--sync", window, "0", "0"}));
        QVERIFY(ProgramUnderTest::xdotool({"windowfocus", "--sync", window}));
    }

    void cleanupTestCase()
    {
        if (pelorin.state() != QProcess::NotRunning) {
            pelorin.terminate();
            if (!pelorin.waitForFinished(20000)) {
                pelorin.kill();
                pelorin.waitForFinished();
            }
        }
    }

    void selectedPhotosDraggedIntoAFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        // Search, and wait for the grid to show the photos.
        QVERIFY(key(QStringLiteral("ctrl+f")));
        QVERIFY(ProgramUnderTest::xdotool({"type", "--delay", "20", "sample"}));
        QVERIFY(key(QStringLiteral("Return")));
        QPoint photo;
        QVERIFY(QTest::qWaitFor([&] { return !(photo = firstPhotoPoint(grabWindow())).isNull(); }, kWait));
        QTest::qWait(500);   // the rest of the page's thumbnails
        photo = firstPhotoPoint(grabWindow());
        QVERIFY(!photo.isNull());

        // A photo clicked, then the whole page selected from the keyboard.
        QVERIFY(ProgramUnderTest::xdotool({"mousemove", "--sync", "--window", window, QString::number(photo.x()),
                                           QString::number(photo.y())}));
        QVERIFY(ProgramUnderTest::xdotool({"click", "1"}));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QTest::qWait(300);
        const QRect frame = ProgramUnderTest::windowGeometry(window);
        QVERIFY(frame.isValid());

        // Pressed on the photo, dragged onto the folder.
        testsupport::DirectSaveTarget target(QRect(1000, 100, 220, 220), QStringLiteral("file://%1/%n").arg(folder.path()));
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        QVERIFY2(target.dragFrom(frame.topLeft() + photo), qPrintable(target.errorString()));
        QCOMPARE(target.exitCode(), 0);
        QVERIFY2(target.output().contains("XdndDirectSave0"), target.output().constData());
        QVERIFY2(target.output().contains("RESULT S"), target.output().constData());

        // The page's photos that may be downloaded arrive in the folder, in
        // their largest size; the others are refused.
        const QList<QUrlQuery> searches = testsupport::photoSearchesOf(service);
        QCOMPARE(searches.size(), 1);
        const auto page = service.matchingPhotos(searches.first()).mid(0, kPageSize);
        QCOMPARE(page.size(), kPageSize);
        QStringList allowed;
        QMultiHash<QString, int> longSides;   // title -> the long side of the photo's largest size
        for (const auto* p : page) {
            if (!p->canDownload)
                continue;
            allowed.append(p->title);
            int longSide = 0;
            for (const auto& size : p->sizes)
                longSide = qMax(longSide, qMax(size.width, size.height));
            longSides.insert(p->title, longSide);
        }
        QVERIFY2(!allowed.isEmpty() && allowed.size() < kPageSize, "the page mixes allowed and refused photos");
        QStringList files;
        QVERIFY2(QTest::qWaitFor([&] {
            files = QDir(folder.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
            return files.size() == allowed.size();
        }, kWait), qPrintable(files.join(QLatin1Char(' '))));
        QTest::qWait(500);
        files = QDir(folder.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
        QCOMPARE(files.size(), allowed.size());
        for (const QString& title : std::as_const(allowed))
            QVERIFY2(std::any_of(files.cbegin(), files.cend(), [&](const QString& f) { return f.startsWith(title); }),
                     qPrintable(title));
        for (const QString& name : std::as_const(files)) {
            const QImage image(folder.filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            const int longSide = qMax(image.width(), image.height());
            bool largest = false;
            for (auto it = longSides.cbegin(); it != longSides.cend(); ++it)
                largest = largest || (name.startsWith(it.key()) && it.value() == longSide);
            QVERIFY2(largest, qPrintable(QStringLiteral("%1: %2 pixels").arg(name).arg(longSide)));
        }
        // The downloads window shows them.
        QVERIFY(!programWindow(QStringLiteral("^Downloads")).isEmpty());
    }
};

PRIVATE_DISPLAY_TEST_MAIN(TestDragging)

#include "tst_dragging.moc"
