/*
 * Talks to an X server over its own Xlib connection, to list monitors, paint on the root window
 * and record the pointer events that reach a window of its own. State holds the connection, the
 * window and the events recorded so far. Its pump is the sole reader of the event queue:
 * openWindow runs it until the window is reported mapped, pointerEvents until enough events are
 * in. Events are read on the caller's thread during those calls, so between them they wait unread.
 */
#include "e2e-desktop/support/DesktopClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

namespace kestrion::test {

std::string describe(const PointerEventSeen& e) {
    const char* kind = e.kind == PointerEventSeen::Kind::motion  ? "motion"
                       : e.kind == PointerEventSeen::Kind::press ? "press"
                                                                 : "release";
    std::string text = kind;
    // Button 0 is left out: a motion reads "motion at (3, 4)", a press of button 1 "press 1 at (3,
    // 4)".
    if (e.button) text += " " + std::to_string(e.button);
    return text + " at (" + std::to_string(e.rootX) + ", " + std::to_string(e.rootY) + ")";
}

struct DesktopClient::State {
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, Closer> display;
    Window window = 0;
    std::vector<PointerEventSeen> seen;

    // Reads what has arrived; waits up to `wait` for more.
    void pump(std::chrono::milliseconds wait) {
        Display* d = display.get();
        // Xlib may already hold events it read from the socket earlier, and poll would not see
        // those. So the wait happens only when XPending, which also flushes pending requests,
        // finds nothing.
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, int(wait.count()));
        }
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MotionNotify) {
                // A move to where the pointer already is may or may not be reported: it counts once.
                const PointerEventSeen motion{PointerEventSeen::Kind::motion, 0, e.xmotion.x_root, e.xmotion.y_root};
                // The comparison is with the last record alone: A, A gives one motion, while A, B,
                // A or A, press, A keeps both visits to A.
                if (seen.empty() || !(seen.back() == motion)) seen.push_back(motion);
            } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                seen.push_back({e.type == ButtonPress ? PointerEventSeen::Kind::press : PointerEventSeen::Kind::release,
                                e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root});
            } else if (e.type == MapNotify) {
                mapped = true;
            }
        }
    }
    bool mapped = false;
};

std::unique_ptr<DesktopClient> DesktopClient::connect(const std::string& name) {
    std::unique_ptr<DesktopClient> client(new DesktopClient());
    client->state_ = std::make_unique<State>();
    client->state_->display.reset(XOpenDisplay(name.c_str()));
    if (!client->state_->display) return nullptr;
    return client;
}

DesktopClient::~DesktopClient() {
    // The window goes before the connection, which closes when state_ is destroyed after this
    // body. The checks cover a client whose display never opened and one that never called
    // openWindow.
    if (state_ && state_->display && state_->window) XDestroyWindow(state_->display.get(), state_->window);
}

std::vector<MonitorSeen> DesktopClient::monitors() {
    Display* d = state_->display.get();
    std::vector<MonitorSeen> list;
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    // With no answer n stays 0, so the loop is skipped and the list comes back empty.
    for (int i = 0; i < n; ++i) {
        char* name = XGetAtomName(d, info[i].name);
        list.push_back({name ? name : "", info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
        if (name) XFree(name);
    }
    if (info) XRRFreeMonitors(info);
    return list;
}

bool DesktopClient::openWindow(int x, int y, int width, int height) {
    Display* d = state_->display.get();
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or decorating the window, so it covers the
    // rectangle asked for.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3070b0;
    // StructureNotifyMask is what brings the MapNotify that openWindow waits for; without it the
    // wait would run to its deadline and report failure.
    attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    state_->window = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel,
                                   &attributes);
    XMapRaised(d, state_->window);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!state_->mapped && std::chrono::steady_clock::now() < deadline) state_->pump(std::chrono::milliseconds(50));
    // Whatever the pointer did while the window was appearing is dropped, so counts start from an
    // empty list.
    state_->seen.clear();
    return state_->mapped;
}

void DesktopClient::fill(int x, int y, int width, int height, unsigned long colour) {
    Display* d = state_->display.get();
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, colour);
    // By default drawing on the root is clipped by the windows above it; this mode paints through
    // them.
    XSetSubwindowMode(d, gc, IncludeInferiors);
    XFillRectangle(d, root, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(d, gc);
    // Returns once the server has handled the drawing, so a capture made afterwards finds the
    // colour there.
    XSync(d, False);
}

std::vector<PointerEventSeen> DesktopClient::pointerEvents(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (state_->seen.size() < count && std::chrono::steady_clock::now() < deadline)
        state_->pump(std::chrono::milliseconds(50));
    // One more pass without waiting takes in events beyond `count` that have already arrived. The
    // result is the whole list since openWindow, not just the new events, so a later call needs a
    // higher count to wait for more.
    state_->pump(std::chrono::milliseconds(0));
    return state_->seen;
}

} // namespace kestrion::test
