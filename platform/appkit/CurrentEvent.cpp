/*
 * Remembers the type and modifier keys of the latest input event, so that code far from an event
 * handler can ask for them. A filter on the application object writes both into two atomics before
 * the event reaches its receiver, and the static readers translate them into the class's own types
 * and flags. The filter is installed when the application object is constructed.
 */
#include "appkit/CurrentEvent.h"

#include <QCoreApplication>
#include <QInputEvent>
#include <QKeyEvent>
#include <QPointer>
#include <atomic>

namespace platform {

namespace {

std::atomic<int> recordedQtType{QEvent::None};
std::atomic<int> recordedModifiers{0};

class Recorder : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::NativeGesture:
            recordedQtType.store(event->type());
            // The cast holds because each event type listed above belongs to a class derived from
            // QInputEvent; a type added here must do so too.
            recordedModifiers.store(int(static_cast<QInputEvent*>(event)->modifiers()));
            break;
        // A key that a menu item's shortcut takes never arrives as a key
        // press; it is announced by this event first, so that the command it
        // runs sees the key, not the event before it.
        case QEvent::ShortcutOverride:
            recordedQtType.store(QEvent::KeyPress);
            recordedModifiers.store(int(static_cast<QKeyEvent*>(event)->modifiers()));
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<Recorder>& recorder()
{
    static QPointer<Recorder> r;
    return r;
}

void installRecorder()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The recorder is a child of the application, so the QPointer turns null when the application
    // is destroyed, and a later application gets its own recorder.
    if (!app || recorder())
        return;
    recorder() = new Recorder(app);
    app->installEventFilter(recorder());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installRecorder)

void CurrentEvent::install()
{
    installRecorder();
}

QEvent::Type CurrentEvent::qtType()
{
    return QEvent::Type(recordedQtType.load());
}

CurrentEvent::Type CurrentEvent::type()
{
    switch (qtType()) {
    case QEvent::None:
        return None;
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as this type instead of a plain press, so both
    // count as MouseDown.
    case QEvent::MouseButtonDblClick:
        return MouseDown;
    case QEvent::MouseButtonRelease:
        return MouseUp;
    case QEvent::MouseMove:
        return MouseMoved;
    case QEvent::Wheel:
        return ScrollWheel;
    case QEvent::KeyPress:
        return KeyDown;
    case QEvent::KeyRelease:
        return KeyUp;
    default:
        return Other;
    }
}

CurrentEvent::ModifierFlags CurrentEvent::modifierFlags()
{
    if (qtType() == QEvent::None)
        return NoModifier;
    return flagsFromQt(Qt::KeyboardModifiers(recordedModifiers.load()));
}

// Each modifier is mapped on its own, so combinations carry over: Ctrl with Shift gives Command |
// Shift, that is 1048576 + 131072 = 1179648. Modifiers not tested here are dropped.
CurrentEvent::ModifierFlags CurrentEvent::flagsFromQt(Qt::KeyboardModifiers modifiers)
{
    ModifierFlags flags;
    if (modifiers & Qt::ShiftModifier)
        flags |= Shift;
    if (modifiers & Qt::ControlModifier)
        flags |= Command;
    if (modifiers & Qt::AltModifier)
        flags |= Option;
    if (modifiers & Qt::MetaModifier)
        flags |= Control;
    return flags;
}

} // namespace platform
