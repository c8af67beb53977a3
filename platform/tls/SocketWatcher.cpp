/*
 * A background thread sleeps in poll on the watched descriptor and an eventfd. watch() and the
 * destructor change flags under the mutex, then signal the eventfd so the thread wakes and reads
 * them afresh. Reporting readiness clears the interest, so the owner calls watch() again for the
 * next report.
 */
#include "platform/tls/SocketWatcher.h"

#include "platform/dispatch/SerialQueue.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrion {

SocketWatcher::SocketWatcher(int descriptor, Ready onReady) : descriptor_(descriptor), onReady_(std::move(onReady)) {
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] {
        setCurrentThreadName("kestrion.link.network.watch");
        run();
    });
}

// Joins before closing the eventfd, which the thread may still be polling. Must not run on that
// thread, which cannot join itself.
SocketWatcher::~SocketWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
}

void SocketWatcher::watch(bool read, bool write) {
    {
        std::lock_guard lock(mutex_);
        read_ = read;
        write_ = write;
    }
    wake();
}

void SocketWatcher::wake() {
    std::uint64_t one = 1;
    if (wakeDescriptor_ >= 0) (void)!::write(wakeDescriptor_, &one, sizeof one);
}

void SocketWatcher::run() {
    for (;;) {
        short interest = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (read_) interest |= POLLIN;
            if (write_) interest |= POLLOUT;
        }
        pollfd fds[2] = {{wakeDescriptor_, POLLIN, 0}, {descriptor_, interest, 0}};
        // With no interest the descriptor is left out: poll reports POLLHUP and POLLERR even for
        // an empty mask, and the loop would spin.
        int count = ::poll(fds, interest ? 2 : 1, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            std::uint64_t drained = 0;
            (void)!::read(wakeDescriptor_, &drained, sizeof drained);
        }
        if (interest && fds[1].revents) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                // Quiet until the owner has handled this report and asks again.
                read_ = write_ = false;
            }
            // Called without the mutex, so the handler may call watch().
            onReady_(fds[1].revents);
        }
    }
}

} // namespace kestrion
