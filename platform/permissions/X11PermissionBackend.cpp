#include "platform/permissions/PermissionBackend.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace kestrion {
namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// For replies and errors, which xcb allocates with malloc and leaves to the caller to free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using ReplyPtr = std::unique_ptr<T, FreeDeleter>;

// On failure root stays XCB_NONE, so callers test the result with usable() before sending
// requests.
struct Display {
    ConnectionPtr connection;
    xcb_window_t root = XCB_NONE;
};

// xcb reports failures as values (an error connection, an error reply), so no
// process-wide error handler is needed here.
Display open(const std::string& name) {
    int screenNumber = 0;
    Display display;
    // xcb_connect always returns a connection, an error one included, that must be freed.
    display.connection.reset(xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber));
    if (!display.connection || xcb_connection_has_error(display.connection.get())) return display;
    const xcb_setup_t* setup = xcb_get_setup(display.connection.get());
    if (!setup) return display;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The display name selects the screen: ":0.1" sets screenNumber to 1, so the walk takes one
    // step. A number past the last screen leaves rem at 0 and root unset.
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
    if (it.rem > 0 && it.data) display.root = it.data->root;
    return display;
}

bool usable(const Display& display) {
    return display.connection && !xcb_connection_has_error(display.connection.get()) && display.root != XCB_NONE;
}

bool readRootPixel(const std::string& name) {
    Display display = open(name);
    if (!usable(display)) return false;
    xcb_connection_t* c = display.connection.get();
    xcb_get_image_cookie_t cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display.root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* rawError = nullptr;
    ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &rawError));
    ReplyPtr<xcb_generic_error_t> error(rawError);
    return reply && !error && xcb_get_image_data_length(reply.get()) > 0;
}

bool xtestAnswers(const std::string& name) {
    Display display = open(name);
    if (!usable(display)) return false;
    xcb_connection_t* c = display.connection.get();
    // This data is cached by the connection and belongs to it, so it must not be freed and gets no
    // ReplyPtr.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_test_id);
    // Must come before the version request: xcb shuts down a connection on which an absent
    // extension is used.
    if (!extension || !extension->present) return false;
    xcb_generic_error_t* rawError = nullptr;
    ReplyPtr<xcb_test_get_version_reply_t> reply(
        xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), &rawError));
    ReplyPtr<xcb_generic_error_t> error(rawError);
    return reply && !error;
}

class X11PermissionBackend final : public PermissionBackend {
public:
    explicit X11PermissionBackend(std::string displayName) : displayName_(std::move(displayName)) {}

    bool screenCaptureAllowed() override { return readRootPixel(displayName_); }
    // X11 has no prompt to show: asking is testing again.
    bool requestScreenCapture() override { return readRootPixel(displayName_); }
    // The quick test already reads a real pixel, so the same probe serves as the proof.
    bool shareableContentAvailable() override { return readRootPixel(displayName_); }
    bool postEventsAllowed() override { return xtestAnswers(displayName_); }
    bool requestPostEvents() override { return xtestAnswers(displayName_); }

private:
    std::string displayName_;
};

} // namespace

std::unique_ptr<PermissionBackend> makePermissionBackend(const std::string& displayName) {
    return std::make_unique<X11PermissionBackend>(displayName);
}

} // namespace kestrion
