// The shared preview panel in real windows: the controller hand-over, the
// data source, the keyboard (arrow keys in the panel, the space bar and
// Escape in the controlling window), and that ordering the panel front
// leaves the keyboard where it was.
#include "PreviewDemo.h"
#include "support/PrivateDisplay.h"

#include "appkit/NibLoader.h"
#include "support/Fixtures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <xcb/xcb.h>

using platform::PreviewPanel;

namespace {

QString fixture(const QString& name)
{
    return testsupport::fixturesDir() + QStringLiteral("/images/") + name;
}

// Ten rows of real images: row i shows files[i % 4].
QStringList demoFiles()
{
    const QStringList names = {QStringLiteral("IPTC-PhotometadataRef-Std2017.1.jpg"),
                               QStringLiteral("pillow_iptc.jpg"), QStringLiteral("exiv2-empty_no-metadata.jpg"),
                               QStringLiteral("pillow_truncated_jpeg.jpg")};
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files.append(fixture(names[i % names.size()]));
    return files;
}

// Whether the window tells the window manager that it takes keyboard input
// (WM_HINTS input field; a window without the hint takes it).
bool windowAcceptsInput(QWidget* window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return true;
    xcb_connection_t* c = x11->connection();
    auto cookie = xcb_get_property(c, false, xcb_window_t(window->winId()), XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    bool accepts = true;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 8) {
        const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        if (hints[0] & 1)
            accepts = hints[1] != 0;
    }
    free(reply);
    return accepts;
}

class KeyDelegate : public platform::PreviewPanelDelegate {
public:
    bool previewPanelHandleEvent(PreviewPanel*, QKeyEvent* event) override
    {
        seen.append(event->key());
        return event->key() == Qt::Key_Right;
    }
    QList<int> seen;
};

} // namespace

class TestPreviewPanel : public QObject {
    Q_OBJECT

private:
    PreviewPanel* panel() { return PreviewPanel::sharedPreviewPanel(); }

    void activate(QWidget* window)
    {
        window->show();
        window->raise();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    void select(PreviewDemoWindow& window, const QList<int>& rows)
    {
        window.list()->clearSelection();
        for (int row : rows)
            window.list()->item(row)->setSelected(true);
    }

private Q_SLOTS:
    void init()
    {
        window_ = std::make_unique<PreviewDemoWindow>(demoFiles());
        window_->move(40, 40);
        activate(window_.get());
        window_->list()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window_->list());
    }

    void cleanup()
    {
        panel()->orderOut();
        window_.reset();
    }

    void placeholderWhenNothingIsSelected()
    {
        QTest::keyClick(window_->list(), Qt::Key_Space);
        QVERIFY(panel()->isVisible());
        QCOMPARE(panel()->currentController(), window_.get());
        QCOMPARE(window_->begins, 1);
        QCOMPARE(panel()->numberOfItems(), 1);
        QCOMPARE(panel()->displayedTitle(), QStringLiteral("No Selection"));
        QTRY_VERIFY(panel()->isCurrentImageLoaded());
        QVERIFY(panel()->displayedImageSize().isEmpty());
    }

    void orderFrontKeepsTheKeyboardSoSpaceHidesAgain()
    {
        select(*window_, {4});
        QTest::keyClick(window_->list(), Qt::Key_Space);
        QVERIFY(QTest::qWaitForWindowExposed(panel()));
        QVERIFY(panel()->isVisible());
        // Let every activation the window system might do arrive.
        QTest::qWait(100);
        QCOMPARE(QApplication::activeWindow(), window_.get());
        QCOMPARE(QApplication::focusWidget(), window_->list());
        // ...and no window manager is invited to give it the keyboard.
        QVERIFY(!windowAcceptsInput(panel()));
        QCOMPARE(panel()->numberOfItems(), 1);
        QCOMPARE(panel()->displayedTitle(), QStringLiteral("IPTC-PhotometadataRef-Std2017.1"));

        QTest::keyClick(window_->list(), Qt::Key_Space);
        QVERIFY(!panel()->isVisible());
        QVERIFY(!window_->controllingPanel);
        QCOMPARE(window_->ends, 1);
        QCOMPARE(panel()->currentController(), nullptr);
        QCOMPARE(panel()->dataSource(), nullptr);
    }

    void escapeHidesOnlyWhileShown()
    {
        QTest::keyClick(window_->list(), Qt::Key_Escape);
        QVERIFY(!panel()->isVisible());
        QCOMPARE(window_->begins, 0);

        QTest::keyClick(window_->list(), Qt::Key_Space);
        QVERIFY(panel()->isVisible());
        QTest::keyClick(window_->list(), Qt::Key_Escape);
        QVERIFY(!panel()->isVisible());
        QCOMPARE(window_->ends, 1);
    }

    void severalItemsMakeThePanelKeyAndArrowsStepInSelectionOrder()
    {
        select(*window_, {7, 2});
        window_->toggleQuickLookPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel()));
        QVERIFY(windowAcceptsInput(panel()));
        QCOMPARE(panel()->numberOfItems(), 2);
        QCOMPARE(panel()->currentPreviewItemIndex(), 0);
        // Row 2 comes before row 7, whatever the order of selecting.
        QCOMPARE(panel()->currentPreviewItem(), window_->items[2]);
        QTRY_VERIFY(panel()->isCurrentImageLoaded());
        QCOMPARE(panel()->displayedImageSize(), QSize(150, 91));

        QSignalSpy indexChanges(panel(), &PreviewPanel::currentPreviewItemIndexChanged);
        QTest::keyClick(panel(), Qt::Key_Right);
        QCOMPARE(panel()->currentPreviewItemIndex(), 1);
        QCOMPARE(panel()->currentPreviewItem(), window_->items[7]);
        QCOMPARE(panel()->displayedTitle(), QStringLiteral("pillow_truncated_jpeg"));
        // A truncated file shows what can be read, or nothing; never a hang.
        QTRY_VERIFY(panel()->isCurrentImageLoaded());

        QTest::keyClick(panel(), Qt::Key_Right);   // already the last one
        QTest::keyClick(panel(), Qt::Key_Down);
        QCOMPARE(panel()->currentPreviewItemIndex(), 1);
        QTest::keyClick(panel(), Qt::Key_Up);
        QCOMPARE(panel()->currentPreviewItemIndex(), 0);
        QTest::keyClick(panel(), Qt::Key_Left);    // already the first one
        QCOMPARE(panel()->currentPreviewItemIndex(), 0);
        QCOMPARE(indexChanges.count(), 2);

        // A selection change while controlling reloads the items.
        select(*window_, {1, 4, 9});
        QCOMPARE(panel()->numberOfItems(), 3);

        // Escape in the key panel closes it and ends the control.
        QTest::keyClick(panel(), Qt::Key_Escape);
        QVERIFY(!panel()->isVisible());
        QVERIFY(!window_->controllingPanel);
    }

    void delegateSeesKeysFirst()
    {
        select(*window_, {0, 1});
        window_->toggleQuickLookPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel()));
        KeyDelegate delegate;
        panel()->setDelegate(&delegate);
        QTest::keyClick(panel(), Qt::Key_Right);
        QCOMPARE(panel()->currentPreviewItemIndex(), 0);   // the delegate took it
        QTest::keyClick(panel(), Qt::Key_Down);
        QCOMPARE(panel()->currentPreviewItemIndex(), 1);   // passed on
        QCOMPARE(delegate.seen, (QList<int>{Qt::Key_Right, Qt::Key_Down}));
        panel()->setDelegate(nullptr);
    }

    void refreshShowsTheItemsNewFile()
    {
        select(*window_, {2});
        window_->toggleQuickLookPanel();
        QTRY_VERIFY(panel()->isCurrentImageLoaded());
        QCOMPARE(panel()->displayedImageSize(), QSize(150, 91));
        // The larger size has arrived: the item answers a new file.
        window_->items[2]->setPreviewItemURL(QUrl::fromLocalFile(fixture(QStringLiteral("pillow_iptc.jpg"))));
        panel()->refreshCurrentPreviewItem();
        QTRY_VERIFY(panel()->isCurrentImageLoaded());
        QCOMPARE(panel()->displayedImageSize(), QSize(640, 480));
        QCOMPARE(panel()->displayedURL().fileName(), QStringLiteral("pillow_iptc.jpg"));
    }

    void stepsAsideWhileTheApplicationIsInactive()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed to give another program the keyboard");
        select(*window_, {0, 5});
        window_->toggleQuickLookPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel()));

        QProcess other;   // another program's window takes the keyboard
        other.start(QStringLiteral(XDS_TARGET), {"700", "500", "100", "100", "unused"});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 10000);
        const QString id = QString::fromLatin1(other.readLine().mid(6).trimmed());
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", id}), 0);
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
        QVERIFY(!panel()->isVisible());
        QVERIFY(window_->controllingPanel);   // still its panel

        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", QString::number(window_->winId())}), 0);
        QTRY_VERIFY(panel()->isVisible());
        QCOMPARE(panel()->currentController(), window_.get());
        QCOMPARE(panel()->numberOfItems(), 2);
        QCOMPARE(window_->ends, 0);
        other.kill();
        other.waitForFinished();
    }

    void controllerWindowThatGoesAwayWhileShown()
    {
        select(*window_, {2, 7});
        window_->toggleQuickLookPanel();
        QVERIFY(QTest::qWaitForWindowActive(panel()));
        activate(window_.get());
        QVERIFY(panel()->isVisible());
        window_.reset();
        QCoreApplication::processEvents();
        QTest::keyClick(panel(), Qt::Key_Right);
        panel()->reloadData();
        panel()->refreshCurrentPreviewItem();
        panel()->updateController();
        QCOMPARE(panel()->currentController(), nullptr);
        QCOMPARE(panel()->numberOfItems(), 0);
    }

    void handOverBetweenControllers()
    {
        PreviewDemoWindow second(demoFiles());
        PreviewDemoWindow refusing(demoFiles(), false);
        second.move(420, 40);
        refusing.move(40, 420);

        window_->toggleQuickLookPanel();
        QCOMPARE(panel()->currentController(), window_.get());

        // The main window changes: the panel moves to its controller.
        activate(&second);
        panel()->updateController();
        QCOMPARE(panel()->currentController(), &second);
        QCOMPARE(window_->ends, 1);
        QVERIFY(!window_->controllingPanel);
        QCOMPARE(second.begins, 1);
        QCOMPARE(panel()->dataSource(), &second);

        // Asking again changes nothing.
        panel()->updateController();
        QCOMPARE(second.begins, 1);
        QCOMPARE(second.ends, 0);

        // A window that refuses, and no one else in its chain: no controller.
        activate(&refusing);
        panel()->updateController();
        QCOMPARE(panel()->currentController(), nullptr);
        QCOMPARE(second.ends, 1);
        QCOMPARE(refusing.begins, 0);
        QCOMPARE(panel()->numberOfItems(), 0);

        // A registered candidate is asked after the main window's chain.
        panel()->addControllerCandidate(window_.get());
        panel()->updateController();
        QCOMPARE(panel()->currentController(), window_.get());
        QCOMPARE(window_->begins, 2);
        panel()->removeControllerCandidate(window_.get());

        // The window's controller, as registered for nibs, is in the chain too.
        activate(window_.get());
        auto* controller = new PreviewDemoWindow(demoFiles());
        platform::NibLoader::setWindowController(&refusing, controller);
        activate(&refusing);
        panel()->updateController();
        QCOMPARE(panel()->currentController(), controller);
        QCOMPARE(controller->begins, 1);

        // A controller that goes away is simply forgotten.
        delete controller;
        panel()->updateController();
        QCOMPARE(panel()->currentController(), nullptr);
        QVERIFY(panel()->dataSource() == nullptr);
    }

private:
    std::unique_ptr<PreviewDemoWindow> window_;
};

PRIVATE_DISPLAY_TEST_MAIN(TestPreviewPanel)
#include "tst_previewpanel.moc"
