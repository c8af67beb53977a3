#pragma once

#include "e2e/support/Process.h"
#include "support/Namespace.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::e2e {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The path of one of our tools in the build tree.
std::string toolPath(const std::string& name);

// The processes of one end-to-end run and the folder they share: the fake
// multiplexer daemon, the simulated screen and the headless host. Each test
// makes its own, and everything stops when it goes.
class Cast final {
public:
    Cast();
    ~Cast();
    Cast(const Cast&) = delete;
    Cast& operator=(const Cast&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::string muxSocket() const { return (folder_ / "usbmuxd.sock").string(); }

    // Each returns false (with the reason in diagnostics()) when the program did
    // not come up.
    bool startMux();
    // Answers "ok" or not.
    bool mux(const std::string& command);
    // A trusted device whose Connect reaches the screen's cable port.
    bool plugScreen(std::uint16_t port, std::int64_t device = 1, const std::string& serial = "SIMSERIAL0001");

    // The port of the first listening line, or nothing.
    std::optional<std::uint16_t> startSim(const std::vector<std::string>& arguments, const char* link = "cable");
    bool startHost(const std::vector<std::string>& arguments);

    // A new pairing key in a file only the owner reads.
    std::string writeKeyFile(const std::string& name);

    // The screen's JSON lines.
    std::optional<std::size_t> waitSim(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit,
                                       std::size_t from = 0);
    std::vector<Json> simLines(std::size_t from = 0) const;
    // The host's "monitor: state <label>" line.
    std::optional<std::size_t> waitHostState(const std::string& label, std::chrono::milliseconds limit,
                                             std::size_t from = 0);
    std::optional<std::size_t> waitHostText(const std::string& text, std::chrono::milliseconds limit,
                                            std::size_t from = 0);
    // The host's state labels in order, from its monitor lines.
    std::vector<std::string> hostStates() const;

    std::string diagnostics() const;

    std::unique_ptr<Process> mux_;
    std::unique_ptr<Process> sim;
    std::unique_ptr<Process> host;

private:
    std::filesystem::path folder_;
    std::string problem_;
};

// The stamp of an engine log line ("log: 2026-01-01T00:00:00.000Z …") in
// seconds since the epoch.
std::optional<double> logStamp(const std::string& hostLine);
// The stamp of the first host log line at or after `from` that holds `text`.
std::optional<double> stampOf(const Process& host, const std::string& text, std::size_t from = 0);

// A field of a JSON line as text ("" when absent).
std::string text(const Json& line, const char* key);

// Network namespaces: an outer test runs one inner test of this same program
// inside a namespace of its own; the inner test skips anywhere else.
using test::insideTestNamespace;
using test::NamespaceKind;
using test::runInNamespace;

} // namespace kestrion::e2e
