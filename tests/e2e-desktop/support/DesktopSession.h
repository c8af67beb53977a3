#pragma once

#include "e2e-desktop/support/DesktopClient.h"
#include "e2e/support/Cast.h"
#include "support/XServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrion::test {

// A whole desktop session of the real programs: an X server of the test's own
// (Xorg with the dummy driver, which can hold a monitor beside the main one),
// the fake multiplexer daemon with one trusted device whose screen port leads
// to screen-sim, and host-run capturing that X server and posting its input there.
class DesktopSession final {
public:
    using Json = e2e::Json;
    static constexpr std::chrono::seconds patience{30};

    enum class Outcome { started, skipped, failed };
    // `screenArguments` are screen-sim's, besides its port.
    Outcome start(const std::vector<std::string>& screenArguments, std::string& why);

    e2e::Process& screen() { return *cast_.sim; }
    e2e::Process& host() { return *cast_.host; }
    DesktopClient& desktop() { return *desktop_; }

    // The screen's first line at `from` or later (an index into its lines) on
    // which `match` holds, with that line.
    std::optional<std::pair<std::size_t, Json>> screenLine(const std::function<bool(const Json&)>& match,
                                                           std::size_t from = 0);
    // A message of this type that the screen received.
    std::optional<std::pair<std::size_t, Json>> screenGot(const std::string& type, std::size_t from = 0);
    std::optional<std::size_t> hostSaid(const std::string& text, std::size_t from = 0);

    // The monitors this host made, as RandR shows them now, and the main one.
    std::vector<MonitorSeen> virtualMonitors();
    std::optional<MonitorSeen> mainMonitor();

    std::string transcript() const { return cast_.diagnostics(); }

private:
    // In this order, so that the programs end before the X server does.
    std::unique_ptr<XServer> x_;
    std::unique_ptr<DesktopClient> desktop_;
    e2e::Cast cast_;
};

} // namespace kestrion::test
