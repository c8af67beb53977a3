/*
 * Brings up the X server, a client on it, then the multiplexer, simulated screen and host, and
 * offers tests ways to wait on what those programs print. Each step of start needs the one before
 * it, and the first that fails ends it with a reason in `why`. The other methods rely on a start
 * that returned started, since they use its pointers unchecked.
 */
#include "e2e-desktop/support/DesktopSession.h"

namespace kestrion::test {

namespace {
constexpr const char* deviceSerial = "00008103-E2EDESKTOP01";
}

DesktopSession::Outcome DesktopSession::start(const std::vector<std::string>& screenArguments, std::string& why) {
    x_ = XServer::start(XServer::Kind::dummy, why);
    // A server that cannot be started counts as a skip, whereas every later failure is a failed
    // test.
    if (!x_) return Outcome::skipped;
    desktop_ = DesktopClient::connect(x_->display());
    if (!desktop_) {
        why = "the test's X server " + x_->display() + " does not answer";
        return Outcome::failed;
    }
    std::vector<std::string> simArguments{"--cable-port", "0"};
    simArguments.insert(simArguments.end(), screenArguments.begin(), screenArguments.end());
    std::optional<std::uint16_t> port;
    // The chain stops at the first failure. The port startSim returns must be known before
    // plugScreen can lead the device to it, and the serial plugged in is the one the host is
    // restricted to.
    if (!cast_.startMux() || !(port = cast_.startSim(simArguments)) || !cast_.plugScreen(*port, 1, deviceSerial) ||
        !cast_.startHost({"--usbmuxd", cast_.muxSocket(), "--only-device", deviceSerial, "--source", "x11",
                          "--x11-display", x_->display()})) {
        why = cast_.diagnostics();
        return Outcome::failed;
    }
    return Outcome::started;
}

std::optional<std::pair<std::size_t, DesktopSession::Json>>
DesktopSession::screenLine(const std::function<bool(const Json&)>& match, std::size_t from) {
    auto at = cast_.waitSim(match, patience, from);
    if (!at) return std::nullopt;
    // The wait yields an index, so the line is fetched and parsed again to hand back its content.
    return std::make_pair(*at, Json::parse(cast_.sim->lines()[*at]));
}

std::optional<std::pair<std::size_t, DesktopSession::Json>> DesktopSession::screenGot(const std::string& type,
                                                                                      std::size_t from) {
    return screenLine([&](const Json& j) { return e2e::text(j, "event") == "message" && e2e::text(j, "type") == type; },
                      from);
}

std::optional<std::size_t> DesktopSession::hostSaid(const std::string& text, std::size_t from) {
    return cast_.waitHostText(text, patience, from);
}

std::vector<MonitorSeen> DesktopSession::virtualMonitors() {
    std::vector<MonitorSeen> found;
    // rfind from position 0 can match only at the start: "Kestrion-1" is kept, "My-Kestrion-1" is
    // not.
    for (const auto& m : desktop_->monitors())
        if (m.name.rfind("Kestrion-", 0) == 0) found.push_back(m);
    return found;
}

std::optional<MonitorSeen> DesktopSession::mainMonitor() {
    for (const auto& m : desktop_->monitors())
        if (m.primary) return m;
    return std::nullopt;
}

} // namespace kestrion::test
