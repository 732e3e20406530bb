#pragma once
// Internal: the few X11 (xcb) calls that the promised-file drag and the
// attached window need, on the connection of Qt's xcb platform. libxcb is
// looked up at run time (it is loaded already wherever Qt runs on X11), so
// the platform library starts on other window systems too; every function
// answers "nothing" there.
#include <QByteArray>
#include <cstdint>

namespace platform::xcbsupport {

using Window = uint32_t;
using Atom = uint32_t;

// True when the application runs on X11 and libxcb could be used.
bool available();
Atom atom(const char* name);
// The property's bytes (8-bit data), or a null QByteArray when it is absent.
QByteArray readProperty(Window window, Atom property, Atom* type = nullptr);
void writeProperty(Window window, Atom property, Atom type, const QByteArray& data);
void deleteProperty(Window window, Atom property);
Window selectionOwner(Atom selection);
// A compositing manager runs on the default screen (_NET_WM_CM_Sn has an
// owner). Off X11 this answers true: other window systems composite.
bool compositingActive();
void flush();

} // namespace platform::xcbsupport
