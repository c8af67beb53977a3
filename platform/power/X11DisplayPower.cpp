#include "platform/power/DisplayPower.h"

#include <gio/gio.h>
#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace kestrion {
namespace {

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbPtr = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct GObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

template <typename Reply> struct ReplyFree {
    void operator()(Reply* r) const { std::free(r); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, ReplyFree<Reply>>;

// Limits each bus call, during which mutex_ is held. With a silent login service sessionLocked
// goes through two timeouts, about 2 seconds, before it returns nothing.
constexpr int busTimeoutMs = 1000;
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

// A set variable is enough, even if nothing listens at that address. Otherwise the socket file is
// looked for, for example /run/user/1000/bus when XDG_RUNTIME_DIR is /run/user/1000.
bool sessionBusExists() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// Returns one owned reference, or null on failure. An empty address means GLib's shared connection
// of the given type; otherwise a private connection is made and fallback plays no part.
BusPtr openBus(const std::string& address, GBusType fallback) {
    GError* raw = nullptr;
    GDBusConnection* bus = nullptr;
    if (address.empty() && fallback == G_BUS_TYPE_SESSION && !sessionBusExists()) {
        // Without one GLib would launch a bus of its own; there is no desktop to inhibit then.
        return nullptr;
    }
    if (address.empty()) {
        bus = g_bus_get_sync(fallback, nullptr, &raw);
    } else {
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
    }
    ErrorPtr error(raw);
    if (bus == nullptr) return nullptr;
    // A vanished bus must not end the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return BusPtr(bus);
}

// The call's reply, or none with `answered` telling a refusal from silence.
VariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                GVariant* args, const GVariantType* replyType, bool* answered) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, replyType,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, busTimeoutMs, nullptr, &raw);
    ErrorPtr error(raw);
    if (answered != nullptr) {
        *answered = reply != nullptr ||
                    (error && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
                     !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) &&
                     !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) &&
                     !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED));
    }
    return VariantPtr(reply);
}

class X11DisplayPower final : public DisplayPower {
public:
    explicit X11DisplayPower(DisplayPowerPlaces places) : places_(std::move(places)) {}

    // Asks both mechanisms, and one success is enough for a grant. If neither works, the code is
    // displayPowerRefused when at least one answered and displayPowerNoService when none did.
    Grant preventIdleSleep(const std::string& name) override {
        std::lock_guard<std::mutex> guard(mutex_);
        Held held;
        bool answered = false;
        // x() has to run first, since it also sets hasScreenSaver_.
        if (xcb_connection_t* c = x(); c != nullptr && hasScreenSaver_) {
            // The server counts suspensions per connection and drops them when it closes, so xcb_
            // must stay open while a grant is held.
            auto cookie = xcb_screensaver_suspend_checked(c, 1);
            ReplyPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
            held.xSuspended = error == nullptr;
            answered = true;
        }
        if (GDBusConnection* bus = sessionBus()) {
            bool said = false;
            VariantPtr reply = call(bus, screenSaverName, screenSaverPath, screenSaverName, "Inhibit",
                                    g_variant_new("(ss)", "Kestrion", name.c_str()), G_VARIANT_TYPE("(u)"), &said);
            if (reply) {
                guint32 cookie = 0;
                g_variant_get(reply.get(), "(u)", &cookie);
                held.inhibitCookie = cookie;
            }
            answered = answered || said;
        }
        // The cookie is tested for presence, not value, so a cookie of 0 still counts as held.
        if (!held.xSuspended && !held.inhibitCookie) {
            return Grant{0, answered ? displayPowerRefused : displayPowerNoService};
        }
        std::uint32_t id = ++lastId_;
        // An id of 0 means not granted, so a wrapping counter skips it: after 4294967295 comes 1.
        if (id == 0) id = ++lastId_;
        held_[id] = held;
        return Grant{id, 0};
    }

    void allowIdleSleep(std::uint32_t id) override {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = held_.find(id);
        // An unknown or already released id is ignored, so releasing twice undoes the hold just
        // once.
        if (it == held_.end()) return;
        Held held = it->second;
        held_.erase(it);
        if (held.xSuspended && xcb_ != nullptr) {
            xcb_screensaver_suspend(xcb_.get(), 0);
            // No reply is awaited here, so without the flush the request could stay in xcb's
            // output buffer.
            xcb_flush(xcb_.get());
        }
        if (held.inhibitCookie && session_ != nullptr) {
            call(session_.get(), screenSaverName, screenSaverPath, screenSaverName, "UnInhibit",
                 g_variant_new("(u)", *held.inhibitCookie), nullptr, nullptr);
        }
    }

    Grant declareUserActivity(const std::string&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        xcb_connection_t* c = x();
        if (c == nullptr) return Grant{0, displayPowerNoService};
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        if (hasDpms_) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
        ReplyPtr<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (sync == nullptr) return Grant{0, displayPowerRefused};
        // Nothing to end: the reset is a single act.
        return Grant{0, 0};
    }

    void endUserActivity(std::uint32_t) override {}

    bool isMainDisplayAsleep() override {
        std::lock_guard<std::mutex> guard(mutex_);
        xcb_connection_t* c = x();
        if (c == nullptr) return false;
        if (hasDpms_) {
            ReplyPtr<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
            // Standby, suspend and off all count as asleep, but only while DPMS is enabled.
            if (info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON) return true;
        }
        if (hasScreenSaver_) {
            ReplyPtr<xcb_screensaver_query_info_reply_t> info(
                xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root_), nullptr));
            if (info && info->state == XCB_SCREENSAVER_STATE_ON) return true;
        }
        return false;
    }

    std::optional<bool> sessionLocked() override {
        std::lock_guard<std::mutex> guard(mutex_);
        GDBusConnection* bus = systemBus();
        if (bus == nullptr) return std::nullopt;
        constexpr const char* login = "org.freedesktop.login1";
        VariantPtr path = call(bus, login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "GetSessionByPID", g_variant_new("(u)", guint32(getpid())), G_VARIANT_TYPE("(o)"),
                               nullptr);
        if (!path) {
            // Not started inside a session (a user service, say): the user's display session.
            path = call(bus, login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                        g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"), nullptr);
        }
        if (!path) return std::nullopt;
        const gchar* object = nullptr;
        g_variant_get(path.get(), "(&o)", &object);
        VariantPtr value = call(bus, login, object, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                                G_VARIANT_TYPE("(v)"), nullptr);
        if (!value) return std::nullopt;
        GVariant* inner = nullptr;
        g_variant_get(value.get(), "(v)", &inner);
        VariantPtr owned(inner);
        if (inner == nullptr || !g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
        return g_variant_get_boolean(inner) != FALSE;
    }

private:
    struct Held {
        bool xSuspended = false;
        std::optional<std::uint32_t> inhibitCookie;
    };

    // Opened on first use and again after the server went away.
    xcb_connection_t* x() {
        if (xcb_ != nullptr && xcb_connection_has_error(xcb_.get()) == 0) return xcb_.get();
        xcb_.reset();
        const char* name = places_.display.empty() ? nullptr : places_.display.c_str();
        if (name == nullptr && std::getenv("DISPLAY") == nullptr) return nullptr;
        int screen = 0;
        // xcb_connect returns an object even on failure, so the error state is checked instead of
        // null, and XcbPtr still disconnects it.
        XcbPtr c(xcb_connect(name, &screen));
        if (xcb_connection_has_error(c.get()) != 0) return nullptr;
        const xcb_setup_t* setup = xcb_get_setup(c.get());
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        // Steps to the screen the display name picks: :0.1 gives screen 1, so one step. Running
        // out of screens leaves no root window to query.
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        if (it.rem == 0) return nullptr;
        root_ = it.data->root;
        const xcb_query_extension_reply_t* saver = xcb_get_extension_data(c.get(), &xcb_screensaver_id);
        hasScreenSaver_ = saver != nullptr && saver->present;
        const xcb_query_extension_reply_t* dpms = xcb_get_extension_data(c.get(), &xcb_dpms_id);
        hasDpms_ = false;
        if (dpms != nullptr && dpms->present) {
            ReplyPtr<xcb_dpms_capable_reply_t> capable(
                xcb_dpms_capable_reply(c.get(), xcb_dpms_capable(c.get()), nullptr));
            hasDpms_ = capable && capable->capable;
        }
        // Stored only after setup succeeds, so a failed attempt leaves xcb_ empty and the next
        // call tries again.
        xcb_ = std::move(c);
        return xcb_.get();
    }

    // A closed connection is replaced; a failed open leaves session_ null, so the next call tries
    // again.
    GDBusConnection* sessionBus() {
        if (session_ != nullptr && !g_dbus_connection_is_closed(session_.get())) return session_.get();
        session_ = openBus(places_.sessionBusAddress, G_BUS_TYPE_SESSION);
        return session_.get();
    }

    GDBusConnection* systemBus() {
        if (system_ != nullptr && !g_dbus_connection_is_closed(system_.get())) return system_.get();
        system_ = openBus(places_.systemBusAddress, G_BUS_TYPE_SYSTEM);
        return system_.get();
    }

    DisplayPowerPlaces places_;
    std::mutex mutex_;
    XcbPtr xcb_;
    xcb_window_t root_ = 0;
    bool hasScreenSaver_ = false;
    bool hasDpms_ = false;
    BusPtr session_;
    BusPtr system_;
    std::map<std::uint32_t, Held> held_;
    std::uint32_t lastId_ = 0;
};

} // namespace

// Opens no connection, so a missing server or bus shows only later, as displayPowerNoService or an
// unknown lock state.
std::shared_ptr<DisplayPower> makeDisplayPower(const DisplayPowerPlaces& places) {
    return std::make_shared<X11DisplayPower>(places);
}

} // namespace kestrion
