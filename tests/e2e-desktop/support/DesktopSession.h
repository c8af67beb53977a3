#pragma once

#include "e2e-desktop/support/ChildProcess.h"
#include "e2e-desktop/support/DesktopClient.h"
#include "support/XServer.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// A whole desktop session of the real programs: an X server of the test's own
// (Xorg with the dummy driver), the fake multiplexer daemon with one trusted
// device whose screen port leads to screen-sim, and host-run capturing that X
// server. The screen's JSON lines and the host's lines are kept for the test.
class DesktopSession final {
public:
    using Json = nlohmann::ordered_json;
    static constexpr std::chrono::seconds patience{30};

    enum class Outcome { started, skipped, failed };
    // `screenArguments` are screen-sim's, besides its port.
    Outcome start(const std::vector<std::string>& screenArguments, std::string& why);
    ~DesktopSession();

    ChildProcess& screen() { return *screen_; }
    ChildProcess& host() { return *host_; }
    DesktopClient& desktop() { return *desktop_; }
    const std::string& display() const { return x_->display(); }

    // The screen's next line at `from` or later (an index into its lines) for
    // which `match` holds on the parsed JSON.
    std::optional<std::pair<std::size_t, Json>> screenLine(const std::function<bool(const Json&)>& match,
                                                           std::size_t from = 0);
    // A message the screen received, of this type.
    std::optional<std::pair<std::size_t, Json>> screenGot(const std::string& type, std::size_t from = 0);
    // The host's next line holding `text`.
    std::optional<std::pair<std::size_t, std::string>> hostSaid(const std::string& text, std::size_t from = 0);

    // The virtual monitor(s) RandR shows now, and the main one.
    std::vector<MonitorSeen> virtualMonitors();
    std::optional<MonitorSeen> mainMonitor();

    // What the programs printed, for a failure message.
    std::string transcript() const;

private:
    std::unique_ptr<XServer> x_;
    std::string folder_;
    std::unique_ptr<FakeUsbmuxd> daemon_;
    std::unique_ptr<ChildProcess> screen_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<DesktopClient> desktop_;
};

} // namespace kestrion::test
