// The application's current event: its kind and its modifier flags, as
// recorded while input events are delivered.
#include "appkit/CurrentEvent.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

using namespace platform;

// Notes the current event from inside its handlers, while delivery is still going on. Asking
// afterwards can give another answer: QTest::mouseClick sends a press and a release, and both are
// over when it returns. Releases are not handled here, so the values noted for a press survive
// them.
class Probe : public QWidget {
public:
    CurrentEvent::Type seenType = CurrentEvent::None;
    CurrentEvent::ModifierFlags seenFlags;
protected:
    // What a handler sees while the event is delivered.
    void keyPressEvent(QKeyEvent*) override { record(); }
    void wheelEvent(QWheelEvent*) override { record(); }
    void mousePressEvent(QMouseEvent*) override { record(); }
private:
    void record()
    {
        seenType = CurrentEvent::type();
        seenFlags = CurrentEvent::modifierFlags();
    }
};

class TestCurrentEvent : public QObject {
    Q_OBJECT
    Probe probe_;

private Q_SLOTS:
    void initTestCase()
    {
        // Only meaningful before any input has been delivered, hence first in the slot that runs
        // before all tests.
        QCOMPARE(CurrentEvent::type(), CurrentEvent::None);
        QCOMPARE(CurrentEvent::modifierFlags(), CurrentEvent::ModifierFlags());
        probe_.resize(200, 200);
        probe_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe_));
        QApplication::setActiveWindow(&probe_);
        probe_.setFocus();
    }

    void keyModifiers_data()
    {
        // Both enums travel as int, so neither has to be made known to the meta-type system for
        // the data table.
        QTest::addColumn<int>("qt");
        QTest::addColumn<int>("flags");
        QTest::newRow("none") << int(Qt::NoModifier) << int(CurrentEvent::NoModifier);
        QTest::newRow("alt is option") << int(Qt::AltModifier) << int(CurrentEvent::Option);
        // Control and Command cross over: Qt's Control counts as Command and Qt's Meta as Control,
        // the same pairing Qt uses on macOS.
        QTest::newRow("ctrl is command") << int(Qt::ControlModifier) << int(CurrentEvent::Command);
        QTest::newRow("meta is control") << int(Qt::MetaModifier) << int(CurrentEvent::Control);
        QTest::newRow("shift") << int(Qt::ShiftModifier) << int(CurrentEvent::Shift);
        QTest::newRow("shift and alt") << int(Qt::ShiftModifier | Qt::AltModifier)
                                       << int(CurrentEvent::Shift | CurrentEvent::Option);
    }

    void keyModifiers()
    {
        QFETCH(int, qt);
        QFETCH(int, flags);
        QTest::keyPress(&probe_, Qt::Key_A, Qt::KeyboardModifiers(qt));
        QCOMPARE(probe_.seenType, CurrentEvent::KeyDown);
        QCOMPARE(int(probe_.seenFlags), flags);
        QTest::keyRelease(&probe_, Qt::Key_A, Qt::KeyboardModifiers(qt));
        // Asked directly, since the probe does not record releases. It also shows that the last
        // event stays current after its delivery has ended.
        QCOMPARE(CurrentEvent::type(), CurrentEvent::KeyUp);
    }

    void scrollWheelThenClick()
    {
        const QPointF at(50, 50);
        // An angle delta of -120 is one notch of an ordinary wheel.
        QWheelEvent wheel(at, probe_.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::AltModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns, so the probe has its record by the next line.
        QApplication::sendEvent(&probe_, &wheel);
        QCOMPARE(probe_.seenType, CurrentEvent::ScrollWheel);
        QVERIFY(CurrentEvent::isScrollWheel());
        QCOMPARE(probe_.seenFlags, CurrentEvent::ModifierFlags(CurrentEvent::Option));

        QTest::mouseClick(&probe_, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
        QVERIFY(!CurrentEvent::isScrollWheel());
        QCOMPARE(probe_.seenType, CurrentEvent::MouseDown);
        // Command alone: the Option flag of the wheel event must not linger into the click.
        QCOMPARE(probe_.seenFlags, CurrentEvent::ModifierFlags(CurrentEvent::Command));
    }

    void shortcutAfterScrollWheel()
    {
        // A command chosen with its shortcut right after scrolling sees the
        // key, not the wheel.
        QAction command(&probe_);
        command.setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
        command.setShortcutContext(Qt::ApplicationShortcut);
        // An action's shortcut works only once the action is added to a widget; being its child is
        // not enough.
        probe_.addAction(&command);
        CurrentEvent::Type seenType = CurrentEvent::None;
        CurrentEvent::ModifierFlags seenFlags;
        // The values are taken inside the slot, as keyClick also sends the release before it
        // returns. The probe cannot serve here, because a key used up by a shortcut does not reach
        // keyPressEvent.
        connect(&command, &QAction::triggered, this, [&] {
            seenType = CurrentEvent::type();
            seenFlags = CurrentEvent::modifierFlags();
        });
        const QPointF at(50, 50);
        // Sent without modifiers, so the Option flag seen later can only come from the key.
        QWheelEvent wheel(at, probe_.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&probe_, &wheel);
        // Makes sure the wheel really is the current event before the key; otherwise the checks
        // below would prove nothing about replacing it.
        QVERIFY(CurrentEvent::isScrollWheel());
        // Shortcuts need an active window; set right before the keys, with no
        // event processed in between, so that other programs on the display
        // cannot take it away.
        QApplication::setActiveWindow(&probe_);
        QTest::keyClick(&probe_, Qt::Key_D, Qt::AltModifier);
        QCOMPARE(seenType, CurrentEvent::KeyDown);
        QCOMPARE(seenFlags, CurrentEvent::ModifierFlags(CurrentEvent::Option));
    }
};

QTEST_MAIN(TestCurrentEvent)
#include "tst_currentevent.moc"
