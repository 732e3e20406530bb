// The attached pop-over in real windows: for each side, where the body
// stands and where the arrow's tip touches; its standard look; that it
// leaves the keyboard alone, follows its window and hands its view back.
#include "WidgetsDemo.h"

#include "support/PrivateDisplay.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using platform::AttachedWindow;


// Each test gets a fresh, active window and an unparented view. Most build their pop-over on the
// stack, so it is gone, and the view handed back, before cleanup runs. Positions are compared in
// global coordinates, because window and pop-over are separate top-level windows. QTRY_ checks
// cover changes that arrive through the window system; plain checks demand that the effect is
// already there.
class TestAttachedWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        window_ = std::make_unique<PopoverDemoWindow>();
        window_->move(300, 250);
        window_->show();
        window_->activateWindow();
        // Global positions and the keyboard focus are settled only once the window is really up
        // and active.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        view_ = std::make_unique<QLabel>(QStringLiteral("Inspector"));
        view_->resize(120, 80);
    }
    void cleanup()
    {
        // Resetting an empty pointer does nothing, so a test may already have destroyed the window
        // itself, as handsTheViewBack does.
        view_.reset();
        window_.reset();
    }

    void placementOnEachSide_data()
    {
        // The side travels as an int and is cast back in the test, so the enum needs no meta-type
        // of its own.
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("distance");
        // Offset of the tip from the anchor, per unit of distance.
        QTest::addColumn<QPoint>("direction");
        QTest::newRow("right") << int(AttachedWindow::Right) << 0.0 << QPoint(1, 0);
        QTest::newRow("right, 6 away") << int(AttachedWindow::Right) << 6.0 << QPoint(1, 0);
        QTest::newRow("left") << int(AttachedWindow::Left) << 0.0 << QPoint(-1, 0);
        QTest::newRow("left, 6 away") << int(AttachedWindow::Left) << 6.0 << QPoint(-1, 0);
        QTest::newRow("below") << int(AttachedWindow::Below) << 0.0 << QPoint(0, 1);
        QTest::newRow("above, 6 away") << int(AttachedWindow::Above) << 6.0 << QPoint(0, -1);
    }
    void placementOnEachSide()
    {
        QFETCH(int, side);
        QFETCH(qreal, distance);
        QFETCH(QPoint, direction);
        const QPoint point(150, 120);
        AttachedWindow popover(view_.get(), point, window_.get(), AttachedWindow::Side(side), distance);
        popover.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));

        const QPointF anchor = window_->mapToGlobal(point);
        const QPointF tip = popover.arrowTipGlobal();
        // With "left, 6 away" the tip lies 6 to the left of the anchor; at distance 0 it is on the
        // anchor.
        QCOMPARE(tip, anchor + QPointF(direction) * distance);
        // Border 2 and margin 2 on every side of the 120 x 80 view.
        const QRectF body = popover.bodyGlobal();
        QCOMPARE(body.size(), QSizeF(128, 88));
        // The body starts one arrow height, 16, beyond the tip: with "right, 6 away" its left edge
        // is 22 from the anchor. On the other axis it is centred on the anchor, which holds only
        // while the screen's edge does not push it aside.
        switch (side) {
        case AttachedWindow::Right:
            QCOMPARE(body.left(), tip.x() + 16);
            QCOMPARE(body.center().y(), anchor.y());
            break;
        case AttachedWindow::Left:
            QCOMPARE(body.right(), tip.x() - 16);
            QCOMPARE(body.center().y(), anchor.y());
            break;
        case AttachedWindow::Below:
            QCOMPARE(body.top(), tip.y() + 16);
            QCOMPARE(body.center().x(), anchor.x());
            break;
        case AttachedWindow::Above:
            QCOMPARE(body.bottom(), tip.y() - 16);
            QCOMPARE(body.center().x(), anchor.x());
            break;
        }
        // The view sits in the body, 4 points in.
        const QRect viewRect(view_->mapToGlobal(QPoint(0, 0)), view_->size());
        QCOMPARE(QRectF(viewRect), body.adjusted(4, 4, -4, -4));
        QVERIFY(view_->isVisible());

        // The arrow is painted up to the point and is no wider than its
        // base; the border is white, the body dark.
        const QImage image = popover.grab().toImage();
        // outline() and the grabbed image use the pop-over's own coordinates, so the global tip
        // and body are shifted by its top left corner.
        const QPointF origin = popover.geometry().topLeft();
        const QPointF localTip = tip - origin;
        // Swapping x and y gives the axis across the arrow: (1, 0) becomes (0, 1). Its sign does
        // not matter, as the arrow is symmetrical.
        const QPointF across(direction.y(), direction.x());
        // The arrow widens evenly from 0 at the tip to 20 at depth 16, so its half width at depth
        // d is 10 * d / 16. At 1.5 that is about 0.9: the axis is inside and 6 across is outside.
        // At 14 it is 8.75: 7 across is inside and 11 is outside.
        QVERIFY(popover.outline().contains(localTip + QPointF(direction) * 1.5));
        QVERIFY(!popover.outline().contains(localTip + QPointF(direction) * 1.5 + across * 6));
        QVERIFY(popover.outline().contains(localTip + QPointF(direction) * 14 + across * 7));
        QVERIFY(!popover.outline().contains(localTip + QPointF(direction) * 14 + across * 11));
        const QRectF localBody = body.translated(-origin);
        // The sample lies 1 pixel inside the body, within the border of 2. It is taken from the
        // bottom edge, except for Above, where the arrow joins the middle of that edge and the
        // left edge is used instead.
        const QPoint edge = side == AttachedWindow::Above ? QPoint(int(localBody.left()) + 1, int(localBody.center().y()))
                                                          : QPoint(int(localBody.center().x()), int(localBody.bottom()) - 1);
        QCOMPARE(QColor(image.pixel(edge)), QColor(Qt::white));
        // 38 below the centre is still inside the border, which begins at 44 - 2 = 42, and clear
        // of the label's line of text in the middle. The background's red of 0.1 is about 26 of
        // 255, so 60 leaves room for blending.
        const QPoint middle = localBody.center().toPoint() + QPoint(0, 38);
        QVERIFY(qRed(image.pixel(middle)) < 60);
    }

    void standardLook()
    {
        // The pop-over is never shown; these are its defaults straight after construction. The
        // distances in the other tests (16, 4, 8 and half of 20) follow from them.
        AttachedWindow popover(view_.get(), QPoint(10, 10), window_.get(), AttachedWindow::Right, 0);
        QCOMPARE(popover.backgroundColor(), QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f));
        QCOMPARE(popover.borderColor(), QColor(Qt::white));
        QCOMPARE(popover.borderWidth(), 2.0);
        QCOMPARE(popover.viewMargin(), 2.0);
        QCOMPARE(popover.arrowBaseWidth(), 20.0);
        QCOMPARE(popover.arrowHeight(), 16.0);
        QCOMPARE(popover.cornerRadius(), 8.0);
        QVERIFY(popover.hasArrow());
        QVERIFY(popover.drawsShadow());
    }

    void leavesTheKeyboardAlone()
    {
        auto* field = new QLabel(window_.get());
        // A QLabel takes no focus by default, and a child added to a window already on screen
        // stays hidden, and so cannot hold the focus, until it is shown.
        field->setFocusPolicy(Qt::StrongFocus);
        field->show();
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        AttachedWindow popover(view_.get(), QPoint(60, 60), window_.get(), AttachedWindow::Right, 0);
        popover.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        // Neither managed nor focusable: no window manager hands it the keyboard.
        QCOMPARE(popover.windowHandle()->type(), Qt::ToolTip);
        QVERIFY(popover.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        // Checked once the pop-over is on screen, so a show that took the activation or the focus
        // would be noticed.
        QCOMPARE(QApplication::activeWindow(), window_.get());
        QCOMPARE(QApplication::focusWidget(), field);
    }

    void followsItsWindow()
    {
        AttachedWindow popover(view_.get(), QPoint(60, 60), window_.get(), AttachedWindow::Right, 0);
        popover.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        const QPointF before = popover.arrowTipGlobal();
        window_->move(window_->pos() + QPoint(40, 25));
        // The move is reported back by the window system, hence the retry; the tip must shift by
        // exactly the window's own offset.
        QTRY_COMPARE(popover.arrowTipGlobal(), before + QPointF(40, 25));
        // Also compared with the anchor's present position, so an equal shift from a wrong start
        // would not pass.
        QCOMPARE(popover.arrowTipGlobal(), QPointF(window_->mapToGlobal(QPoint(60, 60))));
        window_->hide();
        // No retry here: the pop-over must be hidden by the time hide() returns.
        QVERIFY(!popover.isVisible());
    }

    void stepsAsideWhileTheApplicationIsInactive()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed to give another program the keyboard");
        AttachedWindow popover(view_.get(), QPoint(60, 60), window_.get(), AttachedWindow::Right, 0);
        popover.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));

        // Another program's window takes the keyboard.
        QProcess other;
        other.start(QStringLiteral(XDS_TARGET), {"700", "500", "100", "100", "unused"});
        QVERIFY(other.waitForStarted());
        // The helper's first output line is the sign that it is ready, and the test waits up to
        // ten seconds for it.
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 10000);
        // The first six characters are skipped; the rest of the line is the window id given to
        // xdotool.
        const QByteArray id = other.readLine().mid(6).trimmed();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", QString::fromLatin1(id)}), 0);
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
        // Must already hold when the application state reads inactive, so there is no retry.
        QVERIFY(!popover.isVisible());

        // And gives it back.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", QString::number(window_->winId())}), 0);
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // The pop-over may reappear a little after the window becomes active again, so this one is
        // retried.
        QTRY_VERIFY(popover.isVisible());
        QCOMPARE(QApplication::activeWindow(), window_.get());
        other.kill();
        // Waits for the killed process to end, since destroying a QProcess that still runs makes
        // Qt print a warning.
        other.waitForFinished();
    }

    void staysOnScreenWithTheArrowOnThePoint()
    {
        // An anchor close to the screen's top: the body slides down.
        window_->move(window_->screen()->availableGeometry().topLeft() + QPoint(20, 0));
        // The expected body position is worked out from this edge, so the window has to be there
        // first.
        QTRY_COMPARE(window_->geometry().top(), window_->screen()->availableGeometry().top());
        AttachedWindow popover(view_.get(), QPoint(30, 30), window_.get(), AttachedWindow::Right, 0);
        popover.orderFront();
        const QRectF body = popover.bodyGlobal();
        // The anchor is 30 below the edge and half the body is 44, so a centred body would start
        // 14 above the screen; it slides down by those 14.
        QCOMPARE(body.top(), qreal(window_->screen()->availableGeometry().top()));
        // Only the body gives way; the tip stays on the anchor.
        QCOMPARE(popover.arrowTipGlobal(), QPointF(window_->mapToGlobal(QPoint(30, 30))));
        // The arrow still meets the body beside the rounded corner.
        QVERIFY(popover.arrowTipGlobal().y() - 10 >= body.top() + 8);
    }

    // The hover inspector's way: the old pop-over is ordered out and a new
    // one takes the same view before the old one is let go. The old one must
    // not lay the view out any more when the window moves or changes size.
    void aReplacedPopoverLeavesTheViewAlone()
    {
        AttachedWindow old(view_.get(), QPoint(60, 60), window_.get(), AttachedWindow::Right, 0);
        old.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&old));
        // Ordered out but still alive, so old could still react to the window's events below.
        old.orderOut();
        AttachedWindow current(view_.get(), QPoint(200, 60), window_.get(), AttachedWindow::Left, 0);
        current.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&current));
        // Relative to the pop-over, not the screen, so it must stay the same when the window
        // moves.
        const QRect placed = view_->geometry();
        const QPointF before = current.arrowTipGlobal();
        window_->move(window_->pos() + QPoint(30, 20));
        QTRY_COMPARE(current.arrowTipGlobal(), before + QPointF(30, 20));
        window_->resize(window_->size() + QSize(10, 10));
        // Delivers pending events first, so a late layout by the old pop-over would show up in the
        // checks below.
        QCoreApplication::processEvents();
        QCOMPARE(view_->parentWidget(), &current);
        QCOMPARE(view_->geometry(), placed);
        QVERIFY(current.bodyGlobal().contains(QRectF(view_->mapToGlobal(QPoint(0, 0)), QSizeF(view_->size()))));
    }

    void handsTheViewBack()
    {
        // Watches the label without owning it, and would turn null if a pop-over deleted the view
        // along with its other children.
        QPointer<QLabel> view = view_.get();
        {
            AttachedWindow first(view_.get(), QPoint(60, 60), window_.get(), AttachedWindow::Right, 0);
            first.orderFront();
            QCOMPARE(view_->parentWidget(), &first);
        }
        QVERIFY(view);
        QVERIFY(!view_->parentWidget());
        // A label without a parent is a top-level window, so it must be hidden or it would stay on
        // screen by itself.
        QVERIFY(!view_->isVisible());
        {
            // One view serves the next pop-over.
            AttachedWindow second(view_.get(), QPoint(200, 60), window_.get(), AttachedWindow::Left, 0);
            second.orderFront();
            QCOMPARE(view_->parentWidget(), &second);
        }
        // A window that goes away takes its pop-overs, not their view.
        QPointer<AttachedWindow> third = new AttachedWindow(view_.get(), QPoint(20, 20), window_.get(),
                                                            AttachedWindow::Right, 0);
        // The third pop-over was never shown; being owned by the window is enough for it to be
        // deleted here.
        window_.reset();
        QVERIFY(!third);
        QVERIFY(view);
    }

    void demoShowsThePopoverBesideTheHoveredCell()
    {
        // Left half: to the right of the cell's centre; right half: to its left.
        QTest::mouseMove(window_.get(), window_->cellRect(0).center() + QPoint(5, 5));
        QTRY_VERIFY(window_->popover());
        QCOMPARE(window_->popover()->side(), AttachedWindow::Right);
        // The pointer was placed 5 off the centre in both directions, so this shows that the tip
        // goes to the cell's centre and not to the pointer.
        QCOMPARE(window_->popover()->arrowTipGlobal(), QPointF(window_->mapToGlobal(window_->cellRect(0).center())));
        QTest::mouseMove(window_.get(), window_->cellRect(2).center());
        // hoverAt deletes the old pop-over and creates the next in one call, so moving from cell
        // to cell leaves a valid pointer to ask for its side.
        QTRY_COMPARE(window_->popover()->side(), AttachedWindow::Left);
        QCOMPARE(window_->inspector()->text(), QStringLiteral("Cell 3"));
        QTest::mouseMove(window_.get(), QPoint(5, 5));   // between cells
        // (5, 5) lies before the first cell, which starts at 10, so hoverAt finds no cell and only
        // deletes.
        QTRY_VERIFY(!window_->popover());
    }

private:
    std::unique_ptr<PopoverDemoWindow> window_;
    // Owned by the test throughout; pop-overs become its parent only for as long as they exist.
    std::unique_ptr<QLabel> view_;
};

PRIVATE_DISPLAY_TEST_MAIN(TestAttachedWindow)
#include "tst_attachedwindow.moc"
