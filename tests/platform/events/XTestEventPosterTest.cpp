/*
 * Drives XTestEventPoster against a real X server and checks what a client window receives. The
 * suite shares one server; each test gets its own connection, window and poster, and is skipped
 * when no server could be started. A test posts an event through the poster, then pulls the
 * resulting X event from the window's connection with waitFor and compares type, button, position
 * or keysym. Posting and waiting must follow the same order, since waitFor throws away whatever it
 * passes on the way.
 */
#include "platform/events/UinputEventPoster.h"
#include "platform/events/XTestEventPoster.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using namespace EventCodes;

// A client window over (100, 100, 400 × 300) on the suite's own X server that
// records what reaches it.
class XTestEventPosterTest : public ::testing::Test {
protected:
    // One server serves the whole suite. When it can't start, `server` stays null and
    // `whyNoServer` carries the reason that SetUp puts into the skip message.
    static void SetUpTestSuite() { server = test::XServer::start(test::XServer::Kind::xvfb, whyNoServer); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server) GTEST_SKIP() << "no X server: " << whyNoServer;
        const char* name = server->display().c_str();
        display = openXDisplay(name);
        ASSERT_TRUE(display) << "the test's X server " << name << " does not answer";
        // The poster is opened by display name instead of being handed `display`, so posting and
        // observing are kept apart.
        poster = XTestEventPoster::open(name);
        ASSERT_TRUE(poster) << "the test's X server lacks the XTest extension";
        Display* d = display.get();
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or decorating the window, so its area starts exactly
        // at (100, 100) and the coordinates used in the tests fall inside it.
        attributes.override_redirect = True;
        // StructureNotifyMask is here for the MapNotify that SetUp waits for; the other masks
        // select the pointer, button and key events that the tests read.
        attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask;
        window = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(d, window);
        // Focus can only go to a viewable window: XSetInputFocus on one not yet mapped ends in a
        // BadMatch error. Hence the wait before the next call.
        ASSERT_TRUE(waitFor(MapNotify));
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        // Waits until the server has handled the focus request. Otherwise a key posted right after
        // SetUp could arrive before the window has the focus and be missed.
        XSync(d, False);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, so either of the two may still be
        // unset here.
        if (display && window) XDestroyWindow(display.get(), window);
    }

    // The next event of `type` within two seconds.
    std::optional<XEvent> waitFor(int type) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Display* d = display.get();
        while (std::chrono::steady_clock::now() < deadline) {
            // Empties Xlib's own queue before sleeping. Events already read from the socket no
            // longer wake poll, so polling first could sleep beside an event that is already
            // there. Events of other types are dropped, not put back.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == type) return e;
            }
            // Sleeps at most 50 ms at a time, so the two-second deadline is looked at again even
            // when nothing arrives.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return std::nullopt;
    }

    static inline std::unique_ptr<test::XServer> server;
    static inline std::string whyNoServer;

    XDisplayHandle display;
    Window window = 0;
    std::unique_ptr<XTestEventPoster> poster;
};

TEST_F(XTestEventPosterTest, PointerEventsLandWherePlanned) {
    // The fractions tell cutting from rounding: 150.7 must land on 150, where rounding would give
    // 151.
    ASSERT_TRUE(poster->post(PostedMouse{mouseMoved, leftButton, {150.7, 160.2}, 0}));
    auto motion = waitFor(MotionNotify);
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->xmotion.x_root, 150);
    EXPECT_EQ(motion->xmotion.y_root, 160);
    EXPECT_EQ(poster->pointerLocation(), (DisplayPoint{150, 160}));

    // One posted event and the X event it must turn into. X numbers the left button 1 and the
    // right button 3.
    struct Press {
        PostedEvent event;
        int type;
        unsigned int button;
        int x, y;
    };
    const Press presses[] = {
        {PostedMouse{leftMouseDown, leftButton, {200, 210}, 1}, ButtonPress, 1, 200, 210},
        {PostedMouse{leftMouseUp, leftButton, {201, 211}, 1}, ButtonRelease, 1, 201, 211},
        {PostedMouse{rightMouseDown, rightButton, {300, 310}, 1}, ButtonPress, 3, 300, 310},
        {PostedMouse{rightMouseUp, rightButton, {300, 310}, 1}, ButtonRelease, 3, 300, 310},
        // The pencil under XTest is the pointer with the left button.
        {PostedTabletPoint{leftMouseDown, {250, 250}, 0.7, 0.1, 0.2}, ButtonPress, 1, 250, 250},
        {PostedTabletPoint{leftMouseUp, {260, 255}, 0, 0, 0}, ButtonRelease, 1, 260, 255},
    };
    // Each event is awaited before the next is posted. The left release is posted at (201, 211)
    // after a press at (200, 210), which shows that a button event carries its own position and
    // doesn't reuse the last one.
    for (const auto& p : presses) {
        ASSERT_TRUE(poster->post(p.event));
        auto e = waitFor(p.type);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->xbutton.button, p.button);
        EXPECT_EQ(e->xbutton.x_root, p.x);
        EXPECT_EQ(e->xbutton.y_root, p.y);
    }
}

TEST_F(XTestEventPosterTest, ScrollBecomesWheelNotchesPerAxis) {
    ASSERT_TRUE(poster->post(PostedMouse{mouseMoved, leftButton, {300, 300}, 0}));
    ASSERT_TRUE(waitFor(MotionNotify));
    // 120 pixels up: two notches, 20 kept; 30 more make a third. 50 right: one.
    ASSERT_TRUE(poster->post(PostedScroll{{300, 300}, 120, 0}));
    // One post with both axes: the vertical notch (button 4) is expected before the horizontal one
    // (button 7).
    ASSERT_TRUE(poster->post(PostedScroll{{300, 300}, 30, -50}));
    ASSERT_TRUE(poster->post(PostedScroll{{300, 300}, -49, 0})); // reversing drops the rest: no notch
    ASSERT_TRUE(poster->post(PostedScroll{{300, 300}, 0, 60}));  // one left
    std::vector<unsigned int> buttons;
    // Five presses are due: three up, one right, one left. The releases in between are skipped by
    // waitFor. A notch wrongly made from the -49 would show up as button 5 ahead of the final 6.
    for (int i = 0; i < 5; ++i) {
        auto e = waitFor(ButtonPress);
        ASSERT_TRUE(e);
        buttons.push_back(e->xbutton.button);
        EXPECT_EQ(e->xbutton.x_root, 300);
    }
    EXPECT_EQ(buttons, (std::vector<unsigned int>{4, 4, 4, 7, 6}));
}

TEST_F(XTestEventPosterTest, KeysReachTheWindowWithTheirKeysyms) {
    const std::pair<std::uint16_t, KeySym> keys[] = {
        {escapeKey, XK_Escape},     {tabKey, XK_Tab},         {commandKey, XK_Super_L}, {optionKey, XK_Alt_L},
        {controlKey, XK_Control_L}, {shiftKey, XK_Shift_L},   {leftArrowKey, XK_Left},  {upArrowKey, XK_Up},
        {downArrowKey, XK_Down},    {rightArrowKey, XK_Right}};
    // Every key is released before the next goes down, so Command, Option, Control and Shift don't
    // stay held and colour the keys that follow. Index 0 asks for the keysym without modifiers.
    for (const auto& [virtualKey, sym] : keys) {
        ASSERT_TRUE(poster->post(PostedKey{virtualKey, true, 0}));
        auto down = waitFor(KeyPress);
        ASSERT_TRUE(down);
        EXPECT_EQ(XLookupKeysym(&down->xkey, 0), sym) << virtualKey;
        ASSERT_TRUE(poster->post(PostedKey{virtualKey, false, 0}));
        auto up = waitFor(KeyRelease);
        ASSERT_TRUE(up);
        EXPECT_EQ(XLookupKeysym(&up->xkey, 0), sym) << virtualKey;
    }
    // Key code 0 is not among the ten above, and post must report it as not sent.
    EXPECT_FALSE(poster->post(PostedKey{0, true, 0}));
}

TEST_F(XTestEventPosterTest, TheFactoryPostsThroughThisDisplay) {
    auto factory = makeEventPosterFactory(server->display());
    EXPECT_TRUE(factory->canPost());
    EXPECT_TRUE(factory->make());
    // Without uinput, a display that does not answer leaves nothing to post with.
    if (!UinputEventPoster::available()) {
        EXPECT_FALSE(makeEventPosterFactory(":9999")->canPost());
    }
}

} // namespace
} // namespace kestrion
