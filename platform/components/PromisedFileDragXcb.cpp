/*
 * Reads, writes and deletes X11 window properties and finds selection owners through libxcb
 * functions looked up at run time. The calls depend on available(), which wants both the complete
 * function table and Qt's X11 connection; without them nothing is sent. Requests with an answer
 * block until the reply arrives, and the reply is released with free(). Writes and deletions have
 * no reply to wait for, so they are flushed at once.
 */
#include "components/PromisedFileDragXcb.h"

#include <QGuiApplication>
#include <QLibrary>
#include <xcb/xcb.h>

namespace platform::xcbsupport {

namespace {

// decltype takes the signatures from the xcb header without linking to the library. The pointers
// may be used only when loaded is true, which means that all of them were found.
struct Xcb {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_change_property) changeProperty = nullptr;
    decltype(&xcb_delete_property) deleteProperty = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) getPropertyValue = nullptr;
    decltype(&xcb_get_property_value_length) getPropertyValueLength = nullptr;
    decltype(&xcb_get_selection_owner) getSelectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) getSelectionOwnerReply = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    bool loaded = false;
};

// The lookup runs once, and a failure is remembered as well. The pointers outlive the local
// QLibrary, because its destructor does not unload the library.
const Xcb* xcb()
{
    static const Xcb functions = [] {
        Xcb f;
        QLibrary library(QStringLiteral("xcb"), 1);
        if (!library.load())
            return f;
        auto resolve = [&library](auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(library.resolve(name));
            return pointer != nullptr;
        };
        // The chain stops at the first missing function and leaves the later pointers null, so a
        // partly filled table counts as not loaded.
        f.loaded = resolve(f.internAtom, "xcb_intern_atom") && resolve(f.internAtomReply, "xcb_intern_atom_reply")
            && resolve(f.changeProperty, "xcb_change_property") && resolve(f.deleteProperty, "xcb_delete_property")
            && resolve(f.getProperty, "xcb_get_property") && resolve(f.getPropertyReply, "xcb_get_property_reply")
            && resolve(f.getPropertyValue, "xcb_get_property_value")
            && resolve(f.getPropertyValueLength, "xcb_get_property_value_length")
            && resolve(f.getSelectionOwner, "xcb_get_selection_owner")
            && resolve(f.getSelectionOwnerReply, "xcb_get_selection_owner_reply") && resolve(f.flush, "xcb_flush");
        return f;
    }();
    return functions.loaded ? &functions : nullptr;
}

// Null before the application object exists and on platforms other than X11. It is asked anew each
// time and not cached.
xcb_connection_t* connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

} // namespace

bool available()
{
    return xcb() && connection();
}

Atom atom(const char* name)
{
    if (!available())
        return 0;
    const Xcb* f = xcb();
    // With false the server creates an unknown atom, so a result of 0 means failure and not an
    // unused name.
    xcb_intern_atom_cookie_t cookie = f->internAtom(connection(), false, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = f->internAtomReply(connection(), cookie, nullptr);
    const Atom result = reply ? reply->atom : 0;
    free(reply);
    return result;
}

QByteArray readProperty(Window window, Atom property, Atom* type)
{
    if (type)
        *type = 0;
    if (!available() || !window || !property)
        return {};
    // The length passed to getProperty below counts 4-byte units: 64 * 1024 of them are 256 KiB,
    // and a longer value is cut there.
    const Xcb* f = xcb();
    // Property values this code reads are short: a file name or a URI.
    xcb_get_property_cookie_t cookie
        = f->getProperty(connection(), false, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64 * 1024);
    xcb_get_property_reply_t* reply = f->getPropertyReply(connection(), cookie, nullptr);
    QByteArray data;
    // An absent property still gets a reply, with type XCB_NONE. Values in 16-bit or 32-bit units
    // are treated as absent too.
    if (reply && reply->type != XCB_NONE && reply->format == 8) {
        data = QByteArray(static_cast<const char*>(f->getPropertyValue(reply)), f->getPropertyValueLength(reply));
        // Keeps a property that is present but empty (empty, not null) distinct from an absent one
        // (null).
        if (data.isNull())
            data = QByteArray("");
        if (type)
            *type = reply->type;
    }
    free(reply);
    return data;
}

void writeProperty(Window window, Atom property, Atom type, const QByteArray& data)
{
    if (!available() || !window || !property)
        return;
    xcb()->changeProperty(connection(), XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(data.size()),
                          data.constData());
    flush();
}

void deleteProperty(Window window, Atom property)
{
    if (!available() || !window || !property)
        return;
    xcb()->deleteProperty(connection(), window, property);
    flush();
}

Window selectionOwner(Atom selection)
{
    if (!available() || !selection)
        return 0;
    const Xcb* f = xcb();
    xcb_get_selection_owner_reply_t* reply
        = f->getSelectionOwnerReply(connection(), f->getSelectionOwner(connection(), selection), nullptr);
    const Window owner = reply ? reply->owner : 0;
    free(reply);
    return owner;
}

bool compositingActive()
{
    // If the platform is xcb but libxcb could not be used, the answer is false.
    if (!available())
        return QGuiApplication::platformName() != QLatin1String("xcb");
    // Qt's xcb connection uses the default screen of the display.
    const QByteArray display = qgetenv("DISPLAY");
    int screen = 0;
    const int dot = display.lastIndexOf('.');
    const int colon = display.lastIndexOf(':');
    // A dot counts only after the colon: ":0.1" gives screen 1, while ":0" and "my.host:0" give
    // screen 0.
    if (dot > colon && colon >= 0)
        screen = display.mid(dot + 1).toInt();
    return selectionOwner(atom(QByteArray("_NET_WM_CM_S" + QByteArray::number(screen)).constData())) != 0;
}

void flush()
{
    if (available())
        xcb()->flush(connection());
}

} // namespace platform::xcbsupport
