/*
 * Queries an X display for its compositor and tray colour, and adjusts a window's taskbar state,
 * frame extents and input region. Every public method opens its own XCB connection and drops it on
 * return, so no state is shared between calls. Both queries start from a selection whose name ends
 * in the default screen's number and whose owner is the program sought. The window methods return
 * nothing: a failed connection or a refused request passes silently.
 */
#include "platform/tray/X11Desktop.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrion {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Owns a malloc-allocated reply or error from XCB; it is null when a request failed or, for a
// checked request, when it succeeded.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Keeps the connection together with the default screen that xcb_connect parsed from the display
// name, since selection names and the root window depend on it.
struct Opened {
    Connection connection;
    int screen = 0;
};

std::optional<Opened> connectTo(const std::string& display) {
    int screen = 0;
    Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen));
    // The object returned after a failure is not null but carries an error, and is still released
    // by xcb_disconnect when c goes out of scope.
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    return Opened{std::move(c), screen};
}

// Blocks for one round trip. A name the server does not know yet is created, so XCB_ATOM_NONE
// signals a failed request.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A selection nobody holds and a failed request look the same to callers: XCB_WINDOW_NONE.
xcb_window_t owner(xcb_connection_t* c, const std::string& selection) {
    const xcb_atom_t a = atom(c, selection);
    if (a == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> r(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr),
                                             &std::free);
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool X11Desktop::compositorRunning(const std::string& display) {
    auto o = connectTo(display);
    if (!o) return false;
    return owner(o->connection.get(), "_NET_WM_CM_S" + std::to_string(o->screen)) != XCB_WINDOW_NONE;
}

std::optional<RgbColour> X11Desktop::trayTextColour(const std::string& display) {
    auto o = connectTo(display);
    if (!o) return std::nullopt;
    xcb_connection_t* c = o->connection.get();
    const xcb_window_t tray = owner(c, "_NET_SYSTEM_TRAY_S" + std::to_string(o->screen));
    if (tray == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t colours = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (colours == XCB_ATOM_NONE) return std::nullopt;
    // The length is in 32-bit units while the check below counts bytes: 12 units are requested,
    // and 12 bytes, the foreground's three values, are enough.
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, tray, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    // Twelve 16-bit components: foreground, error, warning, success.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < int(3 * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // Scales 16 bits to 8 by dropping the low byte, so 0xffff gives 255 and 0x1234 gives 0x12; the
    // clamp keeps oversized values from wrapping.
    auto byte = [](std::uint32_t x) { return std::uint8_t(std::min<std::uint32_t>(x, 0xffff) >> 8); };
    return RgbColour{byte(v[0]), byte(v[1]), byte(v[2])};
}

void X11Desktop::keepOffTaskbars(std::uint32_t window, const std::string& display) {
    auto o = connectTo(display);
    if (!o) return;
    xcb_connection_t* c = o->connection.get();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < o->screen && it.rem; ++i) xcb_screen_next(&it);
    // Nothing is left when the setup lists fewer screens than the display name asked for; there is
    // then no root to send to.
    if (!it.rem) return;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    if (!attributes) return; // no such window
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    // Before mapping, the property can be written directly; afterwards the window manager
    // maintains it, so the change has to be requested by message.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<xcb_atom_t> atoms;
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        // Starts from the states already set, as the replacing write would otherwise erase them. A
        // missing property has format 0 and adds nothing.
        if (r && r->format == 32) {
            const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
            atoms.assign(v, v + xcb_get_property_value_length(r.get()) / int(sizeof(xcb_atom_t)));
        }
        for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            if (const xcb_atom_t a = atom(c, name); std::find(atoms.begin(), atoms.end(), a) == atoms.end())
                atoms.push_back(a);
        // Checked, so the state is in place before the caller's own connection maps the window.
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                                                             std::uint32_t(atoms.size()), atoms.data())),
            &std::free);
        return;
    }
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = state;
    m.data.data32[0] = 1; // add
    m.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    m.data.data32[2] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    m.data.data32[3] = 1; // from an application
    // Goes to the root of the window's screen, where the substructure masks deliver it to the
    // window manager.
    xcb_send_event(c, 0, it.data->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    // Requests are buffered and disconnecting does not send them, so the flush must come before
    // the connection is dropped.
    xcb_flush(c);
}

} // namespace kestrion

namespace kestrion {

void X11Desktop::visibleBody(std::uint32_t window, const Margins& margins, int width, int height,
                             const std::string& display) {
    auto o = connectTo(display);
    if (!o) return;
    xcb_connection_t* c = o->connection.get();
    // Left, right, top, bottom, as _GTK_FRAME_EXTENTS lays them out; negative margins are raised
    // to 0 before the unsigned cast.
    const std::uint32_t extents[4] = {
        std::uint32_t(std::max(0, margins.left)), std::uint32_t(std::max(0, margins.right)),
        std::uint32_t(std::max(0, margins.top)), std::uint32_t(std::max(0, margins.bottom))};
    // The check makes a round trip, so the property is settled before the connection closes; an
    // error is freed and otherwise ignored.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c,
                          xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_GTK_FRAME_EXTENTS"),
                                                      XCB_ATOM_CARDINAL, 32, 4, extents)),
        &std::free);
    // Cached by the connection and owned by it, so it is not wrapped in Reply. Without the shape
    // extension the extents stay set and the input region is unchanged.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return;
    // Width and height are those of the body, without margins: left 12, top 6 and a 100 by 50 body
    // give input from (12, 6) to (111, 55).
    const xcb_rectangle_t r{std::int16_t(margins.left), std::int16_t(margins.top), std::uint16_t(std::max(0, width)),
                            std::uint16_t(std::max(0, height))};
    // Replaces the input region only, so the shadow in the margin is still drawn while clicks
    // there pass through.
    Reply<xcb_generic_error_t> refused(
        xcb_request_check(c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                          XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 1, &r)),
        &std::free);
}

} // namespace kestrion
