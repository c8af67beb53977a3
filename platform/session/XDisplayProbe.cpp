#include "platform/session/XDisplayProbe.h"

#include <xcb/xcb.h>

#include <memory>

namespace kestrion {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

} // namespace

bool xDisplayOpens(const std::string& name) {
    // xcb_connect always returns a connection, an error one included, that must be freed.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr));
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

} // namespace kestrion
