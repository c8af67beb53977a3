// The desktop facts the panel reads from X: a compositor, and the tray's text colour.
#include "platform/tray/X11Desktop.h"

#include "support/XServer.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrion {
namespace {

// Lets unique_ptr close a connection. Closing it also makes the server destroy the client's
// windows and so release any selection they owned.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Creates the atom if the server does not know it yet (the 0 is only_if_exists), so the tests can
// use a name before anyone else has. A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A stand-in tray manager: owns the tray selection and announces colours.
struct FakeTray {
    // Must stay open as long as the tray is to be seen: window, property and selection all go with
    // it.
    std::unique_ptr<xcb_connection_t, Disconnect> c;
    explicit FakeTray(const std::string& display, const std::vector<std::uint32_t>& colours)
        : c(xcb_connect(display.c_str(), nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
        const xcb_window_t w = xcb_generate_id(c.get());
        // Never mapped and without any drawing: the window exists to hold the property and to own
        // the selection.
        xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // Set before the selection is taken, so whoever finds the owner also finds its colours.
        // With no colours the property is left out altogether, which is a different case from one
        // that is too short.
        if (!colours.empty())
            xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, w, atom(c.get(), "_NET_SYSTEM_TRAY_COLORS"),
                                XCB_ATOM_CARDINAL, 32, std::uint32_t(colours.size()), colours.data());
        xcb_set_selection_owner(c.get(), w, atom(c.get(), "_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        xcb_aux_sync();
    }
    // A request with a reply makes a round trip: once it is back, the server has handled
    // everything sent before it on this connection. Without it a reader on another connection
    // could look too early.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr)); }
};

TEST(X11Desktop, NoDisplayNoCompositorNoColour) {
    EXPECT_FALSE(X11Desktop::compositorRunning(":247"));
    EXPECT_FALSE(X11Desktop::trayTextColour(":247").has_value());
    X11Desktop::keepOffTaskbars(1, ":247"); // nothing to ask, nothing breaks
}

TEST(X11Desktop, TrayColoursAreReadFromTheTrayManager) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    EXPECT_FALSE(X11Desktop::trayTextColour(server->display()).has_value()) << "no tray yet";
    {
        // The inner scope ends this tray, and its hold on the selection, before the next one
        // starts.
        FakeTray noColours(server->display(), {});
        EXPECT_FALSE(X11Desktop::trayTextColour(server->display()).has_value());
    }
    // Four colours of three 16-bit channels, of which the first is the text colour: 0xffff,
    // 0x8000, 0 becomes 255, 128, 0. The other three differ from it, so reading the wrong triple
    // would show.
    FakeTray tray(server->display(), {0xffff, 0x8000, 0x0000, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    EXPECT_EQ(X11Desktop::trayTextColour(server->display()), (RgbColour{255, 128, 0}));
    // Takes the selection over while the previous tray is still connected, since a selection has
    // one owner at a time. The good colours of the earlier window must no longer be found.
    FakeTray tooShort(server->display(), {0xffff});
    EXPECT_FALSE(X11Desktop::trayTextColour(server->display()).has_value()) << "a property too short is no colour";
}

TEST(X11Desktop, ACompositorIsSeenOnceItRuns) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    // Comes before the check for xcompmgr, so this half is tested even where that program is not
    // installed.
    EXPECT_FALSE(X11Desktop::compositorRunning(server->display()));
    if (std::system("command -v xcompmgr >/dev/null 2>&1") != 0) GTEST_SKIP() << "xcompmgr is not installed";
    const std::string display = "DISPLAY=" + server->display();
    char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
    // The child gets DISPLAY and nothing else, so it cannot end up on the display of the session
    // that runs the tests.
    char* envp[] = {const_cast<char*>(display.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "xcompmgr", nullptr, nullptr, argv, envp), 0);
    // At most 200 looks with 25 ms between them, so about five seconds before the test gives up.
    bool seen = false;
    // Waits for the other process to take its selection, not for a rule of ours.
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = X11Desktop::compositorRunning(server->display());
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Judged after the child has been ended and reaped, so a failure leaves no process behind.
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace kestrion

namespace kestrion {
namespace {

std::vector<xcb_atom_t> windowState(xcb_connection_t* c, xcb_window_t w) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr),
        &std::free);
    // A window without the property answers with format 0, which counts as no states.
    if (!r || r->format != 32) return {};
    const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes, so it is divided by the size of an atom. Order and duplicates are
    // kept, and the caller's comparison relies on that.
    return {v, v + xcb_get_property_value_length(r.get()) / int(sizeof(xcb_atom_t))};
}

TEST(X11Desktop, APanelWindowCarriesItsSkipStatesBeforeItIsMappedAndItsShadowsMargin) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(server->display().c_str(), nullptr));
    ASSERT_FALSE(xcb_connection_has_error(c.get()));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const xcb_window_t w = xcb_generate_id(c.get());
    // The window is 40 by 40, so margins of 12 + 12 across and 8 + 5 down leave the 16 by 27 body
    // passed to visibleBody below.
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // A state of the window's own stays beside the two.
    const xcb_atom_t above = atom(c.get(), "_NET_WM_STATE_ABOVE");
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, w, atom(c.get(), "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                        &above);
    // A round trip, so window and state are on the server before anyone looks at them through
    // another connection.
    free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));

    // Twice, as at two openings: each state once.
    X11Desktop::keepOffTaskbars(w, server->display());
    X11Desktop::keepOffTaskbars(w, server->display());
    // The whole list is compared in order: the window's own state first, then the two added ones,
    // with no repeats from the second call.
    const std::vector<xcb_atom_t> expected{above, atom(c.get(), "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(c.get(), "_NET_WM_STATE_SKIP_PAGER")};
    EXPECT_EQ(windowState(c.get(), w), expected);
    // The shadow's margin as the window's frame extents: left, right, top, bottom.
    X11Desktop::visibleBody(w, Margins{12, 12, 8, 5}, 16, 27, server->display());
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> extents(
        xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, w, atom(c.get(), "_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    // Four 32-bit values make 16 bytes; anything shorter would let the read of v + 4 run past the
    // reply.
    ASSERT_TRUE(extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16);
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
    EXPECT_EQ(std::vector<std::uint32_t>(v, v + 4), (std::vector<std::uint32_t>{12, 12, 8, 5}));
    // A window that does not exist is no error of ours.
    X11Desktop::keepOffTaskbars(0x7fffff, server->display());
    X11Desktop::visibleBody(0x7fffff, Margins{12, 12, 8, 5}, 10, 10, server->display());
    // No result of the two calls is looked at: it is enough that they return and leave the server
    // up.
    EXPECT_TRUE(server->running());
}

} // namespace
} // namespace kestrion
