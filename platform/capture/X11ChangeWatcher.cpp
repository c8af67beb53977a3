/*
 * Opens an XCB connection of its own, asks RandR for layout notices on the screen's root window,
 * and hands the connection to a thread that calls back once for each batch of events. An eventfd
 * wakes the thread when it has to end. The result is null when connecting, querying RandR or
 * making the eventfd fails.
 */
#include "platform/capture/X11ChangeWatcher.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace kestrion {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class Watch final : public DisplayServer::Subscription {
public:
    Watch(xcb_connection_t* c, int wake, std::function<void()> changed)
        : c_(c), wake_(wake), changed_(std::move(changed)), thread_([this] { run(); }) {}
    // The write makes poll() return, and the join comes before the close so the thread cannot poll
    // a closed descriptor. The callback must not drop its own subscription, since the thread would
    // then join itself.
    ~Watch() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        thread_.join();
        close(wake_);
    }

private:
    void run() {
        const int fd = xcb_get_file_descriptor(c_.get());
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            bool changed = false;
            // Drains the queue first, so that three notices from one mode switch lead to a single
            // callback.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
                changed = true;
                std::free(event);
            }
            // A lost connection ends the thread; without this return, poll() would keep reporting
            // the dead socket.
            if (xcb_connection_has_error(c_.get())) return;
            if (changed) changed_();
        }
    }

    std::unique_ptr<xcb_connection_t, Disconnect> c_;
    int wake_;
    std::function<void()> changed_;
    // Declared last, so that the connection, eventfd and callback are set before run() starts
    // using them.
    std::thread thread_;
};

} // namespace

std::unique_ptr<DisplayServer::Subscription> X11ChangeWatcher::start(const std::string& displayName,
                                                                     std::function<void()> changed) {
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> c(
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!c || xcb_connection_has_error(c.get())) return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    auto* version = xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr);
    if (version == nullptr) return nullptr;
    std::free(version);
    xcb_randr_select_input(c.get(), screens.data->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(c.get());
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) return nullptr;
    return std::make_unique<Watch>(c.release(), wake, std::move(changed));
}

} // namespace kestrion
