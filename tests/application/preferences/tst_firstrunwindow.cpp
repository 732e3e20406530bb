/*
 * Drives the window of PLFirstRunWindowController with simulated clicks and keys, and checks how
 * it loads, what its buttons open, how it is put away and how its check box tracks a stored
 * setting. Each test builds its own controller, while the recorder and the standard user defaults
 * are shared by them all. Before the first test, initTestCase routes http and https addresses to
 * the recorder, so a clicked link lands in a list instead of a browser; cleanupTestCase removes
 * the routes.
 */
#include <QtTest>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>

#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "preferences/PLFirstRunWindowController.h"

// Receives the web pages the program hands to the browser.
class URLRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this by its name as a string, so it has to stay a slot taking one
    // QUrl; a rename would still compile.
    void openURL(const QUrl& url) { opened << url; }
};

class TestFirstRunWindow : public QObject {
    Q_OBJECT

    URLRecorder recorder;
    const QString key = QStringLiteral("PLShowWelcomeScreenAtStartup");

    // Finds by object name, not by visible text. A missing button ends the whole run through
    // qFatal, so callers use the result without a null check.
    static QPushButton* button(QWidget* window, const char* name)
    {
        auto* b = window->findChild<QPushButton*>(QLatin1String(name));
        if (!b)
            qFatal("no button %s", name);
        return b;
    }

private Q_SLOTS:
    void initTestCase()
    {
        platform::NibLoader::setStrict(true);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "openURL");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "openURL");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void windowLoadsOnFirstUse()
    {
        PLFirstRunWindowController controller;
        // Has to be asked before window(), which is the call that loads.
        QVERIFY(!controller.isWindowLoaded());
        QWidget* window = controller.window();
        QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
        QVERIFY(controller.loadErrors().isEmpty());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowTitle(), QStringLiteral("Welcome to Pelorin"));
        QCOMPARE(button(window, "aboutFlickrButton")->text(), QStringLiteral("About &Flickr"));
        QCOMPARE(button(window, "aboutCreativeCommonsButton")->text(), QStringLiteral("About &Creative Commons"));
        QVERIFY(button(window, "startButton")->isDefault());
        QCOMPARE(platform::NibLoader::windowController(window), &controller);
        QCOMPARE(controller.window(), window);
    }

    void buttonsOpenTheHomePages()
    {
        PLFirstRunWindowController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        recorder.opened.clear();

        QTest::mouseClick(button(window, "aboutFlickrButton"), Qt::LeftButton);
        QTest::mouseClick(button(window, "aboutCreativeCommonsButton"), Qt::LeftButton);
        const auto& bundle = platform::Bundle::mainBundle();
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(bundle.stringForInfoDictionaryKey("PLFlickrWebURL")),
                                               QUrl(bundle.stringForInfoDictionaryKey("PLCreativeCommonsURL"))}));
        // Two empty addresses would compare equal above, so this rules out a match on a missing
        // entry.
        QVERIFY(!recorder.opened.first().isEmpty());
        QVERIFY(window->isVisible());
    }

    void startButtonPutsTheWindowAway()
    {
        PLFirstRunWindowController controller;
        controller.showWindow();
        // A QPointer turns null when its widget is destroyed, so the checks after the click tell a
        // hidden window from a deleted one.
        QPointer<QWidget> window = controller.window();
        QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(button(window, "startButton"), Qt::LeftButton);
        QVERIFY(window);
        QTRY_VERIFY(!window->isVisible());
        // Shown again, it is the same window.
        controller.showWindow();
        QCOMPARE(controller.window(), window.data());
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void keyboardPutsTheWindowAway()
    {
        // Return presses the default button; Escape puts the window away too.
        PLFirstRunWindowController controller;
        // The loop's key hides the member of that name. One controller serves both rounds, so the
        // second also proves that the window can be shown again.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            controller.showWindow();
            QPointer<QWidget> window = controller.window();
            QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
            QVERIFY(QTest::qWaitForWindowActive(window));
            // With no focus widget the window itself gets the key; data() gives both branches the
            // same pointer type.
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window.data(), key);
            QVERIFY(window);
            QTRY_VERIFY(!window->isVisible());
            QCOMPARE(controller.window(), window.data());
        }
        // Ctrl+W closes it like any secondary window.
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(controller.window()));
        QTest::keyClick(controller.window()->focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!controller.window()->isVisible());
    }

    // The keyboard starts on "Start Searching"; the two web pages are links
    // to look at (flat, underlined, in the palette's link colour, a hand).
    void focusAndLinks()
    {
        PLFirstRunWindowController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        // QApplication::focusWidget() is null until a window of the program is active, so exposure
        // alone would not do.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), button(window, "startButton"));
        for (const char* name : {"aboutFlickrButton", "aboutCreativeCommonsButton"}) {
            QPushButton* link = button(window, name);
            QVERIFY(link->isFlat());
            QVERIFY(link->font().underline());
            QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(link->palette().color(QPalette::ButtonText), window->palette().color(QPalette::Link));
        }
        controller.closeFirstRunWindow();
    }

    void checkBoxFollowsTheSetting()
    {
        auto* defaults = platform::UserDefaults::standardUserDefaults();
        // Set before the window loads, so the box starts from a known state whatever an earlier
        // run stored.
        defaults->setBool(true, key);
        PLFirstRunWindowController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* box = window->findChild<QCheckBox*>(QStringLiteral("showAtStartupCheckBox"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Show this window &when Pelorin starts"));
        QVERIFY(box->isChecked());

        // Clicks near the left edge, on the indicator. The default is the widget's centre: in a
        // box 600 pixels wide whose indicator and label take 250, x = 300 would miss both.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(!box->isChecked());
        QCOMPARE(defaults->boolForKey(key), false);
        // Unchecking stores false as a value; it doesn't remove the entry and fall back to a
        // default.
        QVERIFY(defaults->hasUserValueForKey(key));

        // Now the other direction, from setting to box, which may need the event loop to run
        // first.
        defaults->setBool(true, key);
        QTRY_VERIFY(box->isChecked());
    }
};

QTEST_MAIN(TestFirstRunWindow)
#include "tst_firstrunwindow.moc"
