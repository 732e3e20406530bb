// xds-target: a stand-in for a file manager's folder view. It speaks XDND
// (version 5) and the direct-save protocol (XDS) as a drop target, straight
// over xcb, so that a test can drop onto it from another process.
//
//   xds-target X Y WIDTH HEIGHT URI-TEMPLATE
//
// It maps an XdndAware window at the given place and prints "READY <id>".
// On a drop that offers "XdndDirectSave0" it reads the suggested name from
// the source window's property, writes URI-TEMPLATE there (with "%n"
// replaced by that name), asks for the selection in the XdndDirectSave0
// format and prints what it saw, one item per line:
//   TYPES <offered types...>
//   NAME <suggested name>
//   URI <uri written>
//   RESULT <S|F|E|none>
// Before those, "STATUS accept" once the first XdndStatus has gone out, so
// that a test can release the button only when the source may drop.
// then sends XdndFinished and exits 0. It gives up after 60 seconds (exit 2).
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The one X connection. The helpers below use it without passing it along, so main must open it
// before it calls any of them and close it last.
xcb_connection_t* c = nullptr;

// Costs one round trip to the server per name. Since only_if_exists is 0, the server creates an
// atom it does not know yet, so XCB_NONE comes back only when the request itself fails.
xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    free(reply);
    return a;
}

// The reply's text has no terminating zero, so its length has to be passed along. A failed
// request, for example for an atom that does not exist, gives an empty string.
std::string atomName(xcb_atom_t a)
{
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    std::string name = reply ? std::string(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply))) : "";
    free(reply);
    return name;
}

// Reads without deleting. The limit counts 32-bit units, so up to 256 KiB come back. A property
// that is missing, or a window that is gone, gives an empty vector and leaves *type untouched, so
// a caller who asks for the type should preset it.
std::vector<char> readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t* type = nullptr)
{
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536), nullptr);
    std::vector<char> data;
    // A missing property still gets a reply, whose type is None; a null reply means that the
    // request failed. Both end as empty data.
    if (reply && reply->type != XCB_NONE) {
        const char* value = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        data.assign(value, value + length);
        if (type)
            *type = reply->type;
    }
    free(reply);
    return data;
}

// With an empty event mask the X server delivers the message to the client that created the
// window, whatever events that client has selected. The flush sends it at once, since the event
// loop would otherwise block with the message still in the buffer.
void sendClientMessage(xcb_window_t to, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4)
{
    xcb_client_message_event_t event;
    memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    event.data.data32[4] = d4;
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: xds-target X Y WIDTH HEIGHT URI-TEMPLATE\n");
        return 64;
    }
    alarm(60);
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xds-target: no X display\n");
        return 69;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of the mask bits: background, override-redirect, events.
    // Override-redirect keeps the window manager from moving or framing the window, so it lies
    // exactly where the arguments say. StructureNotify brings the MapNotify that READY waits for.
    const uint32_t values[] = {screen->white_pixel, 1,
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(atoi(argv[1])), int16_t(atoi(argv[2])),
                      uint16_t(atoi(argv[3])), uint16_t(atoi(argv[4])), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    const xcb_atom_t xdndAware = atom("XdndAware"), xdndEnter = atom("XdndEnter"), xdndPosition = atom("XdndPosition"),
                     xdndStatus = atom("XdndStatus"), xdndDrop = atom("XdndDrop"), xdndFinished = atom("XdndFinished"),
                     xdndTypeList = atom("XdndTypeList"), xdndSelection = atom("XdndSelection"),
                     xdndActionCopy = atom("XdndActionCopy"), directSave = atom("XdndDirectSave0"),
                     textPlain = atom("text/plain");
    const uint32_t version = 5;
    // The version is stored as one 32-bit item of type ATOM, as XDND asks. It is set before the
    // window is mapped, so a drag source never meets the visible window without it.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, xdndAware, XCB_ATOM_ATOM, 32, 1, &version);
    xcb_map_window(c, window);
    xcb_flush(c);

    std::vector<xcb_atom_t> types;
    bool statusSent = false;
    xcb_window_t source = XCB_NONE;
    bool ready = false;
    // A null event means that the connection broke; the loop then ends and the program exits with
    // 2.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // The top bit marks events made with SendEvent, which all XDND messages are; without the
        // mask they would not compare equal to XCB_CLIENT_MESSAGE.
        const uint8_t kind = event->response_type & 0x7f;
        // Printed only once the window is really on the screen, so a test may start its drag as
        // soon as it reads the line. The flush matters because stdout is block-buffered when it is
        // a pipe.
        if (kind == XCB_MAP_NOTIFY && !ready) {
            ready = true;
            printf("READY %u\n", window);
            fflush(stdout);
        } else if (kind == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            const uint32_t* d = message->data.data32;
            if (message->type == xdndEnter) {
                source = d[0];
                types.clear();
                // Bit 0 says that the source offers more than three types and keeps the full list
                // in a property on its own window. Otherwise up to three atoms stand in the
                // message itself, with the unused places zero.
                if (d[1] & 1) {
                    const std::vector<char> list = readProperty(source, xdndTypeList);
                    // The property arrives as raw bytes, four to an atom: 12 bytes give three
                    // types, and an incomplete rest is ignored.
                    for (size_t i = 0; i + 4 <= list.size(); i += 4)
                        types.push_back(*reinterpret_cast<const xcb_atom_t*>(&list[i]));
                } else {
                    for (int i = 2; i < 5; ++i)
                        if (d[i])
                            types.push_back(d[i]);
                }
            } else if (message->type == xdndPosition) {
                // Every position message gets an answer, because the source waits for one before
                // it sends the next. Bit 0 accepts the drop, bit 1 asks for position messages even
                // within the rectangle, which is left empty here.
                sendClientMessage(d[0], xdndStatus, window, 1 | 2, 0, 0, xdndActionCopy);
                xcb_flush(c);
                if (!statusSent) {
                    statusSent = true;
                    printf("STATUS accept\n");
                    fflush(stdout);
                }
            } else if (message->type == xdndDrop) {
                // The time stamp of the drop is kept because the selection has to be requested
                // with it, so that the source can match the request to this drag.
                source = d[0];
                const uint32_t time = d[2];
                printf("TYPES");
                bool offersDirectSave = false;
                for (xcb_atom_t type : types) {
                    printf(" %s", atomName(type).c_str());
                    offersDirectSave = offersDirectSave || type == directSave;
                }
                printf("\n");
                std::string result = "none";
                if (offersDirectSave) {
                    const std::vector<char> nameBytes = readProperty(source, directSave);
                    const std::string name(nameBytes.begin(), nameBytes.end());
                    printf("NAME %s\n", name.c_str());
                    std::string uri = argv[5];
                    const size_t at = uri.find("%n");
                    if (at != std::string::npos)
                        uri.replace(at, 2, name);
                    printf("URI %s\n", uri.c_str());
                    // The address must be in place before the selection is requested, since the
                    // source reads it while it handles that request. The server handles one
                    // client's requests in order, so no round trip is needed in between.
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, directSave, textPlain, 8,
                                        uint32_t(uri.size()), uri.data());
                    xcb_convert_selection(c, window, xdndSelection, directSave, directSave, time);
                    xcb_flush(c);
                    // Until the answer comes, all other events are taken and dropped, so nothing
                    // else is handled during a save. If the connection breaks, the result stays
                    // "none".
                    while (xcb_generic_event_t* reply = xcb_wait_for_event(c)) {
                        if ((reply->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                            auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(reply);
                            // A notify without a property means that the source refused the
                            // conversion; the result then also stays "none".
                            if (notify->property != XCB_NONE) {
                                const std::vector<char> answer = readProperty(window, notify->property);
                                result.assign(answer.begin(), answer.end());
                            }
                            free(reply);
                            break;
                        }
                        free(reply);
                    }
                }
                printf("RESULT %s\n", result.c_str());
                fflush(stdout);
                // Only "S" is reported as success, with the copy action; "F", "E" and "none" all
                // send 0 and no action. The helper flushes, so the message has left before the
                // connection closes below.
                sendClientMessage(source, xdndFinished, window, result == "S" ? 1 : 0,
                                  result == "S" ? xdndActionCopy : XCB_NONE, 0, 0);
                free(event);
                xcb_disconnect(c);
                return 0;
            }
        }
        free(event);
    }
    return 2;
}
