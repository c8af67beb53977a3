#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace kestrion {

// Waits on one descriptor in a thread of its own and reports readiness once per
// watch() call. It never touches the descriptor beyond poll(2): every read and
// write stays with the owner, on the owner's queue.
class SocketWatcher final {
public:
    using Ready = std::function<void(short events)>;

    SocketWatcher(int descriptor, Ready onReady);
    ~SocketWatcher();
    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;

    // Arms one report for the given interest; (false, false) disarms.
    void watch(bool read, bool write);

private:
    void run();
    void wake();

    const int descriptor_;
    Ready onReady_;
    int wakeDescriptor_ = -1;
    std::mutex mutex_;
    bool read_ = false;
    bool write_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kestrion
