#pragma once
// The application's current event: the input event being dispatched now, or
// the last one dispatched. An event filter on the application records each
// input event (mouse, wheel, key, tablet, touch) as it is delivered; it is
// installed when the application object is made (and by install()).
#include <QEvent>
#include <QFlags>

namespace platform {

class CurrentEvent {
public:
    enum ModifierFlag {
        NoModifier = 0,
        Shift = 1 << 17,
        Control = 1 << 18,   // the Control key as the Mac knows it: Meta (Super)
        Option = 1 << 19,    // Alt
        Command = 1 << 20,   // Ctrl
    };
    Q_DECLARE_FLAGS(ModifierFlags, ModifierFlag)

    enum Type {
        None,          // no input event seen yet
        MouseDown,
        MouseUp,
        MouseMoved,
        ScrollWheel,
        KeyDown,
        KeyUp,
        Other,         // tablet, touch, other input
    };

    // Installs the recording filter on the running application (idempotent).
    static void install();

    static Type type();
    static bool isScrollWheel() { return type() == ScrollWheel; }
    // The modifier keys held at the event; clear without an event.
    static ModifierFlags modifierFlags();
    // The Qt event type recorded (QEvent::None without an event).
    static QEvent::Type qtType();

    // Maps Qt's modifiers to the flags above.
    static ModifierFlags flagsFromQt(Qt::KeyboardModifiers modifiers);
};

} // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::CurrentEvent::ModifierFlags)
