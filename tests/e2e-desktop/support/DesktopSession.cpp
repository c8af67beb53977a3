#include "e2e-desktop/support/DesktopSession.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrion::test {

namespace {

constexpr std::int64_t deviceID = 7;
constexpr const char* deviceSerial = "00008103-E2EDESKTOP0001";

std::string binaryDir() {
    const char* dir = std::getenv("KESTRION_BINARY_DIR");
    return dir && *dir ? dir : KESTRION_BINARY_DIR;
}

std::string tail(const std::string& path, std::size_t limit) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return s.size() > limit ? s.substr(s.size() - limit) : s;
}

} // namespace

DesktopSession::Outcome DesktopSession::start(const std::vector<std::string>& screenArguments, std::string& why) {
    x_ = XServer::start(XServer::Kind::dummy, why);
    if (!x_) return Outcome::skipped;
    desktop_ = DesktopClient::connect(x_->display());
    if (!desktop_) {
        why = "the test's X server " + x_->display() + " does not answer";
        return Outcome::failed;
    }

    char folderTemplate[] = "/tmp/kestrion-e2e-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        why = "no temporary folder";
        return Outcome::failed;
    }
    folder_ = folderTemplate;

    daemon_ = std::make_unique<FakeUsbmuxd>(folder_ + "/usbmuxd");
    if (!daemon_->start()) {
        why = "the fake multiplexer daemon did not start: " + daemon_->error();
        return Outcome::failed;
    }

    std::vector<std::string> simArguments{"--cable-port", "0"};
    simArguments.insert(simArguments.end(), screenArguments.begin(), screenArguments.end());
    screen_ = ChildProcess::start({binaryDir() + "/tools/screen-sim/screen-sim", simArguments, {},
                                   folder_ + "/screen-sim.err"},
                                  why);
    if (!screen_) return Outcome::failed;
    auto listening = screenLine([](const Json& j) { return j.value("event", "") == "listening"; });
    if (!listening || !(*listening).second.contains("port")) {
        why = "screen-sim did not listen:\n" + transcript();
        return Outcome::failed;
    }
    const auto port = (*listening).second["port"].get<std::uint16_t>();

    daemon_->setConnectAnswer(deviceID, FakeUsbmuxd::ConnectAnswer::forward(port));
    daemon_->attach(deviceID, deviceSerial);
    daemon_->pair(deviceID);

    // A journal, settings and data folder of this run's own: tests run side by side.
    const std::vector<std::pair<std::string, std::string>> environment{
        {"XDG_STATE_HOME", folder_ + "/state"},
        {"XDG_CONFIG_HOME", folder_ + "/config"},
        {"XDG_DATA_HOME", folder_ + "/data"},
        {"DISPLAY", x_->display()},
    };
    host_ = ChildProcess::start({binaryDir() + "/tools/host-run/host-run",
                                 {"--usbmuxd", daemon_->socketPath(), "--source", "x11", "--x11-display",
                                  x_->display(), "--only-device", deviceSerial},
                                 environment, folder_ + "/host-run.err"},
                                why);
    if (!host_) return Outcome::failed;
    return Outcome::started;
}

DesktopSession::~DesktopSession() {
    // The screen first, so that the host sees a bye rather than a cut stream.
    if (screen_) {
        screen_->writeLine("quit");
        screen_->waitForExit(std::chrono::seconds(5));
        screen_.reset();
    }
    host_.reset();
    if (daemon_) daemon_->stop();
    daemon_.reset();
    desktop_.reset();
    x_.reset();
    std::error_code ignored;
    if (!folder_.empty() && std::getenv("KESTRION_KEEP_X_LOGS") == nullptr) std::filesystem::remove_all(folder_, ignored);
}

std::optional<std::pair<std::size_t, DesktopSession::Json>> DesktopSession::screenLine(
    const std::function<bool(const Json&)>& match, std::size_t from) {
    std::optional<Json> parsed;
    auto found = screen_->waitForLine(
        [&](const std::string& line) {
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object() || !match(j)) return false;
            parsed = std::move(j);
            return true;
        },
        patience, from);
    if (!found || !parsed) return std::nullopt;
    return std::make_pair(found->first, *parsed);
}

std::optional<std::pair<std::size_t, DesktopSession::Json>> DesktopSession::screenGot(const std::string& type,
                                                                                      std::size_t from) {
    return screenLine([&](const Json& j) { return j.value("event", "") == "message" && j.value("type", "") == type; },
                      from);
}

std::optional<std::pair<std::size_t, std::string>> DesktopSession::hostSaid(const std::string& text, std::size_t from) {
    return host_->waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, patience,
                              from);
}

std::vector<MonitorSeen> DesktopSession::virtualMonitors() {
    std::vector<MonitorSeen> found;
    for (const auto& m : desktop_->monitors())
        if (m.name.rfind("Kestrion-", 0) == 0) found.push_back(m);
    return found;
}

std::optional<MonitorSeen> DesktopSession::mainMonitor() {
    for (const auto& m : desktop_->monitors())
        if (m.primary) return m;
    return std::nullopt;
}

std::string DesktopSession::transcript() const {
    std::string text;
    auto add = [&](const char* title, const ChildProcess* child, std::size_t limit) {
        if (!child) return;
        auto lines = child->lines();
        text += std::string("--- ") + title + " (last " + std::to_string(std::min(lines.size(), limit)) + " of " +
                std::to_string(lines.size()) + " lines)\n";
        for (std::size_t i = lines.size() > limit ? lines.size() - limit : 0; i < lines.size(); ++i)
            text += lines[i].substr(0, 400) + "\n";
    };
    add("host-run", host_.get(), 60);
    add("screen-sim", screen_.get(), 30);
    if (!folder_.empty()) text += "--- host-run stderr\n" + tail(folder_ + "/host-run.err", 2000);
    return text;
}

} // namespace kestrion::test
