// The X server keeps the pointer inside lit CRTCs: a virtual monitor must light
// a spare output, or input for the screen would stop at the main monitor's edge.
#include "Kestrion/pipeline/VirtualDisplay.h"
#include "platform/capture/DisplayServer.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <string>

namespace kestrion::test {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Where the pointer lands when sent to (x, y).
std::pair<int, int> warp(Display* d, int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// The spare outputs that are lit now.
int litSpareOutputs(Display* d) {
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    int lit = 0;
    for (int i = 0; r && i < r->noutput; ++i) {
        XRROutputInfo* o = XRRGetOutputInfo(d, r, r->outputs[i]);
        if (o && o->crtc != None && std::string(o->name).rfind("DUMMY0", 0) != 0) ++lit;
        if (o) XRRFreeOutputInfo(o);
    }
    if (r) XRRFreeScreenResources(r);
    return lit;
}

TEST(X11VirtualOutput, ThePointerReachesAVirtualMonitorAndItsOutputGoesOffWithIt) {
    std::string why;
    auto x = XServer::start(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    DisplayPtr d(XOpenDisplay(x->display().c_str()));
    ASSERT_TRUE(d);
    auto server = makeX11DisplayServer(x->display());
    {
        auto monitor = server->createVirtualMonitor(VirtualDisplay::descriptorFor(1280, 800, 640, 400));
        ASSERT_TRUE(monitor);
        ASSERT_TRUE(monitor->applyMode(640, 400));
        auto bounds = server->bounds(monitor->id());
        ASSERT_TRUE(bounds);
        EXPECT_EQ(*bounds, (ScreenRect{1920, 0, 640, 400}));
        EXPECT_EQ(litSpareOutputs(d.get()), 1);
        EXPECT_EQ(warp(d.get(), 2080, 100), (std::pair{2080, 100}));

        // A new size keeps the output and moves the pointer's room with it.
        ASSERT_TRUE(monitor->applyMode(800, 500));
        EXPECT_EQ(litSpareOutputs(d.get()), 1);
        EXPECT_EQ(warp(d.get(), 2700, 450), (std::pair{2700, 450}));
    }
    EXPECT_EQ(litSpareOutputs(d.get()), 0);
    EXPECT_EQ(warp(d.get(), 2080, 100).first, 1919) << "back inside the main monitor";
    EXPECT_EQ(DisplayWidth(d.get(), DefaultScreen(d.get())), 1920);
}

TEST(X11VirtualOutput, AnOutputLitByACrashedRunGoesOffWithItsMonitor) {
    std::string why;
    auto x = XServer::start(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    DisplayPtr d(XOpenDisplay(x->display().c_str()));
    ASSERT_TRUE(d);
    // A run that did not clean up: its monitor and lit output are there when the next one starts.
    auto earlier = makeX11DisplayServer(x->display());
    auto left = earlier->createVirtualMonitor(VirtualDisplay::descriptorFor(1280, 800, 640, 400));
    ASSERT_TRUE(left && left->applyMode(640, 400));
    ASSERT_EQ(litSpareOutputs(d.get()), 1);
    auto server = makeX11DisplayServer(x->display());
    EXPECT_EQ(server->removeStaleMonitors("Kestrion"), 1);
    EXPECT_EQ(litSpareOutputs(d.get()), 0);
    EXPECT_EQ(DisplayWidth(d.get(), DefaultScreen(d.get())), 1920);
    // Its late clean-up finds nothing left to undo.
    left.reset();
    earlier.reset();
    // The next run finds the output free again.
    auto monitor = server->createVirtualMonitor(VirtualDisplay::descriptorFor(1280, 800, 640, 400));
    ASSERT_TRUE(monitor && monitor->applyMode(640, 400));
    EXPECT_EQ(litSpareOutputs(d.get()), 1);
}

} // namespace
} // namespace kestrion::test
