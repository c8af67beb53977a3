// The real platform layer against a real X server (Xvfb) and a private D-Bus
// bus on which the test itself plays the desktop's screen saver and logind.
#include "platform/power/DisplayPower.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrion {
namespace {

// The shell's command -v exits with 0 only if it finds the tool. Tests use this to skip, not fail,
// on machines without the program.
bool onPath(const char* tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A child process whose first output line (on a pipe) is what we wait for.
class Child {
public:
    // Gives the child the write end of a pipe in one of two ways: as its stdout, or by number,
    // written over the argument at fdArgIndex. With the Xvfb command, index 2 replaces FD with,
    // say, 5. The constructor returns once a line has come, the child has closed the pipe or the
    // wait has run out; line() is empty if nothing was received.
    Child(std::vector<std::string> argv, bool lineOnStdout, int fdArgIndex = -1) {
        int fds[2];
        // pid_ stays -1, so the destructor has no process to stop.
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (lineOnStdout) dup2(fds[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            if (fdArgIndex >= 0) argv[std::size_t(fdArgIndex)] = std::to_string(fds[1]);
            close(fds[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only if execvp fails. Exiting closes the child's write end, which the parent
            // sees as end of file; _exit skips the exit handlers and buffer flushes copied from
            // the parent.
            _exit(127);
        }
        // Without this the parent would itself keep the pipe open, and a child that died early
        // would never show as end of file.
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string line;
        // The 10 s apply to each byte and not to the whole line.
        while (poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        close(fds[0]);
        line_ = line;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Collects the exit status, so no zombie is left, and waits until the process is gone.
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

TEST(X11DisplayPower, ScreenSaverSleepIsSeenAndUserActivityEndsIt) {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // The server picks a free display number itself and writes it to the given descriptor. It is
    // declared before power, so it is stopped after power has been destroyed.
    Child xvfb({"Xvfb", "-displayfd", "FD", "-nolisten", "tcp", "-screen", "0", "640x480x24", "-noreset"}, false, 2);
    ASSERT_FALSE(xvfb.line().empty()) << "Xvfb gave no display number";
    const std::string display = ":" + xvfb.line();

    auto power = makeDisplayPower({display, "unix:path=/nonexistent/bus", "unix:path=/nonexistent/bus"});
    EXPECT_FALSE(power->isMainDisplayAsleep());

    // Another client blanks the screen, as the server's own timeout would.
    xcb_connection_t* other = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    xcb_force_screen_saver(other, XCB_SCREEN_SAVER_ACTIVE);
    // The request above has no reply of its own. Waiting for the reply to this one proves that the
    // server has handled both, since it takes a connection's requests in order; xcb leaves freeing
    // the reply to the caller.
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    EXPECT_TRUE(power->isMainDisplayAsleep());

    DisplayPower::Grant activity = power->declareUserActivity("Kestrion : début de l'affichage");
    EXPECT_EQ(activity.code, 0);
    EXPECT_FALSE(power->isMainDisplayAsleep());

    DisplayPower::Grant held = power->preventIdleSleep("Kestrion : un appareil affiche ce Mac");
    EXPECT_NE(held.id, 0u) << "the X screen saver alone grants the block";
    power->allowIdleSleep(held.id);
    power->allowIdleSleep(held.id); // a second release of the same id does nothing
    EXPECT_EQ(power->sessionLocked(), std::nullopt) << "no logind on that bus";
    xcb_disconnect(other);
}

TEST(X11DisplayPower, WithoutAnyServiceTheBlockIsRefusedAndNothingIsAsleep) {
    auto power = makeDisplayPower({":65000", "unix:path=/nonexistent/bus", "unix:path=/nonexistent/bus"});
    DisplayPower::Grant held = power->preventIdleSleep("Kestrion : un appareil affiche ce Mac");
    EXPECT_EQ(held.id, 0u);
    EXPECT_EQ(held.code, displayPowerNoService);
    EXPECT_FALSE(power->isMainDisplayAsleep());
    EXPECT_EQ(power->sessionLocked(), std::nullopt);
}

// The screen saver's inhibit and logind's locked hint, served by this test.
struct DesktopServices {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> calls;
    bool locked = false;
    bool lockedIsText = false;

    static void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* s = static_cast<DesktopServices*>(self);
        std::lock_guard<std::mutex> g(s->mutex);
        std::string m = method;
        if (m == "Inhibit") {
            const gchar *app = nullptr, *reason = nullptr;
            // The & forms borrow the strings from params, so they are copied into calls before the
            // invocation is answered and given up.
            g_variant_get(params, "(&s&s)", &app, &reason);
            s->calls.push_back(std::string("Inhibit ") + app + " / " + reason);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 77u));
        } else if (m == "UnInhibit") {
            guint32 cookie = 0;
            g_variant_get(params, "(u)", &cookie);
            s->calls.push_back("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (m == "GetSessionByPID") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(o)", "/org/freedesktop/login1/session/_31"));
        } else if (m == "Get" && std::string(path) == "/org/freedesktop/login1/session/_31") {
            GVariant* value = s->lockedIsText ? g_variant_new_string("yes") : g_variant_new_boolean(s->locked);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       m.c_str());
        }
    }

    bool start(const std::string& address) {
        static const char* xml =
            "<node>"
            "<interface name='org.freedesktop.ScreenSaver'>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='UnInhibit'><arg type='u' direction='in'/></method></interface>"
            "<interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
            "</interface>"
            "<interface name='org.freedesktop.DBus.Properties'>"
            "<method name='Get'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method></interface></node>";
        // Object calls are delivered to the context that is the thread default at registration, so
        // it is pushed before connecting and registering. It is popped again on each way out, as
        // the loop's thread cannot take it over while this one owns it.
        g_main_context_push_thread_default(context);
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus == nullptr) {
            g_main_context_pop_thread_default(context);
            return false;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[1], &vtable, this, nullptr,
                                          nullptr);
        // Properties is served as an ordinary interface so that Get reaches onCall, which can then
        // send text where a boolean belongs.
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/_31", info->interfaces[2], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // Names are requested after the objects are registered, so a client that finds a name also
        // finds its object.
        for (const char* name : {"org.freedesktop.ScreenSaver", "org.freedesktop.login1"}) {
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
        }
        g_main_context_pop_thread_default(context);
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        return true;
    }

    ~DesktopServices() {
        g_main_loop_quit(loop);
        // After the join no callback can be using this object, so the connection and the context
        // can go.
        if (thread.joinable()) thread.join();
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
};

TEST(X11DisplayPower, InhibitsTheDesktopScreenSaverAndReadsTheLockedHint) {
    if (!onPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    // Without forking, the process started here is the daemon itself, and the signal from Child's
    // destructor reaches it.
    Child bus({"dbus-daemon", "--session", "--nofork", "--print-address", "--address=unix:tmpdir=/tmp"}, true);
    ASSERT_FALSE(bus.line().empty()) << "the private bus gave no address";
    DesktopServices services;
    ASSERT_TRUE(services.start(bus.line()));

    // No X display: the desktop's inhibit alone grants the block.
    auto power = makeDisplayPower({":65000", bus.line(), bus.line()});
    DisplayPower::Grant held = power->preventIdleSleep("Kestrion : un appareil affiche ce Mac");
    ASSERT_NE(held.id, 0u);
    power->allowIdleSleep(held.id);
    // 77 is the cookie onCall gave for Inhibit, so the release has to pass on what it received.
    // The list is read without a wait, so both calls must have arrived when allowIdleSleep
    // returns.
    EXPECT_EQ(services.seen(),
              (std::vector<std::string>{"Inhibit Kestrion / Kestrion : un appareil affiche ce Mac", "UnInhibit 77"}));

    struct Case {
        bool locked;
        bool asText;
        std::optional<bool> expected;
    };
    // One power object serves all three cases, so the hint has to be asked for afresh each time; a
    // text where a boolean is expected counts as unknown.
    for (Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, std::nullopt}}) {
        {
            // The lock ends with this block, before sessionLocked is called. Held any longer, it
            // would stop onCall from answering that query.
            std::lock_guard<std::mutex> g(services.mutex);
            services.locked = c.locked;
            services.lockedIsText = c.asText;
        }
        EXPECT_EQ(power->sessionLocked(), c.expected);
    }
}

} // namespace
} // namespace kestrion
