#pragma once

#include "Kestrion/engine/USBMux.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::testing {

// A fresh socket path under /tmp, short enough for a Unix address.
std::string uniqueSocketPath(const std::string& tag);

// A fake daemon on its own path, with the client pointed at it for the test's span.
class FakeDaemonScope final {
public:
    explicit FakeDaemonScope(const std::string& tag);
    ~FakeDaemonScope();
    FakeUsbmuxd& daemon() { return *daemon_; }
    bool started() const { return started_; }

private:
    std::unique_ptr<FakeUsbmuxd> daemon_;
    bool started_ = false;
};

// A TCP listener on 127.0.0.1 with a port of the system's choosing, standing
// in for the screen's cable port behind the daemon.
class LoopbackListener final {
public:
    LoopbackListener();
    ~LoopbackListener();
    std::uint16_t port() const { return port_; }
    // The next connection, or -1 when none comes in time. The caller closes it.
    int acceptOne(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Reads until `count` bytes came or the time ran out.
std::vector<std::uint8_t> readFor(int fd, std::size_t count,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

} // namespace kestrion::testing
