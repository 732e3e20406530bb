/*
 * Exercises the window helpers and MVMainWindow on real widgets: the construction band, centring,
 * animated frame changes and creation from an interface file. Tests show a window, wait until it
 * is exposed, and then drive it by calls or by events sent to its window handle. Moves, resizes
 * and animations finish through the event loop, so their results are awaited with QTRY macros or a
 * signal spy. Times are given in seconds by animationResizeTime and appear in milliseconds on the
 * QPropertyAnimation.
 */
#include <QtTest>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "appkit/NibLoader.h"
#include "appkit/Screen.h"
#include "framework/MVExtensions.h"
#include "framework/MVMainWindow.h"

namespace {

// Finds the bands by object name among the window's direct children, so a band attached to some
// inner widget would not be counted.
QList<QWidget*> strips(QWidget* window)
{
    QList<QWidget*> result;
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("MVConstructionStrip"), Qt::FindDirectChildrenOnly))
        result << w;
    return result;
}

// Overrides the duration with a fixed 0.3 seconds, to show that the base class asks the virtual
// method and does not use a constant.
class SlowWindow : public MVMainWindow {
public:
    double animationResizeTime(const QRect&) const override { return 0.3; }
};

} // namespace

class TestMVWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void constructionStrips()
    {
        QWidget window;
        window.resize(400, 300);
        auto* button = new QPushButton(QStringLiteral("Under the strip"), &window);
        // The button sits at the top left, where the band will cover part of it; the point (20,
        // 10) used below lies in both.
        button->setGeometry(10, 2, 120, 30);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Passing the button must put the band on the button's window and not on the button. The
        // next call adds another one, as repeated calls are not merged.
        MVExtensions::addConstructionWarning(button);   // any widget of the window
        MVExtensions::addConstructionWarning(&window);
        const QList<QWidget*> bands = strips(&window);
        QCOMPARE(bands.size(), 2);
        for (QWidget* band : bands) {
            QCOMPARE(band->geometry(), QRect(0, 0, 400, MVExtensions::ConstructionStripHeight));
            QVERIFY(band->isVisible());
            QVERIFY(band->testAttribute(Qt::WA_TransparentForMouseEvents));
            // A widget that claims to paint opaquely or fills its background would hide what lies
            // below it, so both settings must be off for the band to be see-through.
            QVERIFY(!band->testAttribute(Qt::WA_OpaquePaintEvent));
            QVERIFY(!band->autoFillBackground());
        }

        // Clicks in the band reach the button below it.
        QCOMPARE(window.childAt(20, 10), button);
        // The click goes to the window and not to the button, so it has to pass the same hit test
        // as a real one. Sent straight to the button, it would succeed even if the band took the
        // mouse.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_COMPARE(clicks, 1);

        // The band keeps its height and follows the window's width.
        window.resize(640, 480);
        QTRY_COMPARE(bands.first()->width(), 640);
        QCOMPARE(bands.first()->height(), MVExtensions::ConstructionStripHeight);
        QCOMPARE(bands.first()->y(), 0);

        // A null widget is accepted and adds nothing, which the unchanged count of two confirms.
        MVExtensions::addConstructionWarning(nullptr);
        QCOMPARE(strips(&window).size(), 2);
    }

    void constructionStripLetsTheWindowShowThrough()
    {
        QWidget window;
        window.resize(200, 100);
        QPalette palette = window.palette();
        // Pure blue makes the mixing measurable: any blue in the band's pixels comes through from
        // the window.
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        MVExtensions::addConstructionWarning(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grab().toImage();
        // Below the band: the window itself.
        QCOMPARE(image.pixelColor(100, 60), QColor(0, 0, 255));
        // In the band: stripes of two kinds, both tinted by the blue below.
        QSet<QRgb> colours;
        for (int x = 0; x < 60; ++x) {
            // Samples the row halfway down the band. More than 40 of blue means that the window
            // shows through, and a colour other than pure blue means that the band has painted
            // there.
            const QColor c = image.pixelColor(x, MVExtensions::ConstructionStripHeight / 2);
            QVERIFY2(c.blue() > 40 && c != QColor(0, 0, 255), qPrintable(c.name()));
            colours.insert(c.rgb());
        }
        QVERIFY(colours.size() >= 2);
    }

    void centerOnMainScreen()
    {
        QWidget window;
        window.resize(320, 200);
        // Starts near the corner so that the window has to move for the test to pass.
        window.move(3, 3);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MVExtensions::centerOnMainScreen(&window);
        const QRect visible = platform::Screen::mainScreen().visibleFrame();
        const QSize size = window.frameGeometry().size();
        // Centred across, but placed a tenth of the spare height from the top. With 800 by 600
        // visible and a frame of 320 by 200, the top left corner is at 240, 40. The frame size is
        // used, so any title bar is included.
        const QPoint expected(visible.x() + (visible.width() - size.width()) / 2,
                              visible.y() + int((visible.height() - size.height()) * 0.1));
        QTRY_COMPARE(window.frameGeometry().topLeft(), expected);
        QCOMPARE(window.frameGeometry().size(), size);
    }

    void shiftSlowsFrameAnimations()
    {
        MVMainWindow window;
        window.setCentralWidget(new QLabel(QStringLiteral("Pelorin")));
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWindow* handle = window.windowHandle();
        const QRect frame(0, 0, 500, 400);

        QCOMPARE(window.animationResizeTime(frame), 0.05);
        // The key events carry the modifier state that the window looks at, so they go through its
        // handle. Each change is followed by asking for the duration again.
        QTest::keyPress(handle, Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(window.animationResizeTime(frame), 1.0);
        QTest::keyRelease(handle, Qt::Key_Shift, Qt::NoModifier);
        QCOMPARE(window.animationResizeTime(frame), 0.05);
        QTest::keyPress(handle, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(window.animationResizeTime(frame), 0.05);
        // Shift counts even when other modifiers are held with it, so the check must test for the
        // Shift bit and not compare the whole set.
        QTest::keyPress(handle, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(window.animationResizeTime(frame), 1.0);

        // The window's zoom runs for that long.
        const QRect before = window.geometry();
        // Created before zoom is called, so that the end of the animation cannot be missed.
        QSignalSpy finished(&window, &MVMainWindow::frameAnimationFinished);
        window.zoom();
        auto* animation = window.findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 1000);
        // Shift is released while the animation runs. The duration was settled at the start, and
        // the keys must be up before the second zoom asks again.
        QTest::keyRelease(handle, Qt::Key_Shift, Qt::NoModifier);
        QTest::keyRelease(handle, Qt::Key_Alt, Qt::NoModifier);
        QVERIFY(finished.wait(10000));
        QVERIFY(!window.isAnimatingFrame());
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.contains(window.frameGeometry()), qPrintable(QDebug::toString(window.frameGeometry())));
        QVERIFY(window.width() > before.width() && window.height() > before.height());

        // Zooming back, without Shift, is quick and restores the frame.
        window.zoom();
        // Looked up again instead of reusing the pointer, as nothing here keeps the first
        // animation alive once it has finished.
        animation = window.findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 50);
        QVERIFY(finished.wait(10000));
        QCOMPARE(window.geometry(), before);
    }

    void subclassDecidesTheDuration()
    {
        SlowWindow window;
        window.resize(200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setFrame(QRect(window.geometry().topLeft(), QSize(260, 180)), true, true);
        auto* animation = window.findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 300);
        // The spy may be set up after the start, because the animation only advances when the
        // event loop runs, and that first happens in wait.
        QSignalSpy finished(&window, &MVMainWindow::frameAnimationFinished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(window.size(), QSize(260, 180));
        // Without animation the frame is set at once.
        window.setFrame(QRect(window.geometry().topLeft(), QSize(220, 170)), true, false);
        // Compared directly and without waiting, since a frame set without animation must be in
        // place when the call returns.
        QCOMPARE(window.size(), QSize(220, 170));
    }

    void interfaceResourcesMakeMainWindows()
    {
        MVRegisterNibClasses();
        // The second call checks that registering again does no harm, as more than one piece of
        // code may ask for it.
        MVRegisterNibClasses();
        QVERIFY(platform::NibLoader::isWidgetClassRegistered(QStringLiteral("MVMainWindow")));
        QTemporaryDir dir;
        QFile ui(dir.filePath("Main.ui"));
        QVERIFY(ui.open(QIODevice::WriteOnly));
        ui.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MainWindow</class>
 <widget class="MVMainWindow" name="MainWindow">
  <property name="windowTitle"><string>Pelorin</string></property>
  <widget class="QWidget" name="centralwidget"/>
 </widget>
 <customwidgets>
  <customwidget><class>MVMainWindow</class><extends>QMainWindow</extends><header>MVMainWindow.h</header></customwidget>
 </customwidgets>
</ui>
)");
        // Closing writes out the buffered text; the loader opens the file by name and would
        // otherwise find it incomplete.
        ui.close();
        platform::NibLoader loader;
        QWidget* root = loader.loadFile(ui.fileName());
        QVERIFY2(root, qPrintable(loader.errorString()));
        // The interface file names QMainWindow as the base class, so a loader without the
        // registration could fall back to that. The cast tells the two apart.
        auto* window = qobject_cast<MVMainWindow*>(root);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Pelorin"));
        delete root;
    }
};

QTEST_MAIN(TestMVWindows)
#include "tst_mvwindows.moc"
