/*
 * Runs the helper programs of an end-to-end test as child processes and turns their text output
 * into values a test can wait on. The start functions launch a tool and wait for its ready line;
 * the wait functions give back line indexes, from which a later search can begin. All the
 * processes share one temporary folder with the multiplexer socket, the host's XDG directories and
 * the key files. The destructor stops the processes, turns sanitizer reports into test failures
 * and removes the folder last.
 */
#include "e2e/support/Cast.h"

#include "kit/WifiKeys.h"

#include <gtest/gtest.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::e2e {

std::string toolPath(const std::string& name) {
    return std::string(KESTRION_BINARY_DIR) + "/tools/" + name + "/" + name;
}

std::optional<double> logStamp(const std::string& line) {
    // The prefix takes 5 characters and the stamp 24, so its Z sits at index 28 and the shortest
    // valid line has 29 characters.
    if (!line.starts_with("log: ") || line.size() < 29 || line[28] != 'Z') return std::nullopt;
    std::tm parts{};
    int millis = 0;
    if (std::sscanf(line.c_str() + 5, "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0: 2026-01 becomes 126 and 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, so the machine's time zone plays no part; 250 ms adds 0.25.
    return static_cast<double>(::timegm(&parts)) + millis / 1000.0;
}

std::optional<double> stampOf(const Process& host, const std::string& text, std::size_t from) {
    auto lines = host.lines();
    // The first line that holds the text decides. If it has no stamp the answer is nothing, and
    // later matches are not tried.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return logStamp(lines[i]);
    return std::nullopt;
}

std::string text(const Json& line, const char* key) {
    auto it = line.find(key);
    if (it == line.end()) return {};
    // get() gives a string without its JSON quotes, while dump() turns the number 7 into "7" and
    // true into "true".
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

Cast::Cast() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer. If it fails, folder_
    // stays empty and the destructor has nothing to remove.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-e2e.XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
}

Cast::~Cast() {
    // The host first, so its bye reaches a screen that still listens.
    std::string faults;
    for (auto* slot : {&host, &sim, &mux_}) {
        if (!*slot) continue;
        auto& process = **slot;
        (*slot)->closeInput();
        process.signal(SIGTERM);
        process.waitForExit(20s);
        // LeakSanitizer reports as a process exits, so the error text is read after the wait, and
        // before reset() destroys the Process that holds it.
        const std::string errors = process.errorText();
        // The tools are built with the sanitizers too: a report from one is a fault.
        for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            if (errors.find(mark) != std::string::npos) faults += process.tail(10);
        slot->reset();
    }
    if (!faults.empty()) ADD_FAILURE() << "a tool reported a fault:\n" << faults;
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool Cast::startMux() {
    mux_ = Process::start({toolPath("fake-usbmuxd"), "--socket", muxSocket()});
    if (!mux_ || !mux_->waitForText("ready ", 10s)) {
        problem_ = "fake-usbmuxd did not start";
        return false;
    }
    return true;
}

bool Cast::mux(const std::string& command) {
    if (!mux_) return false;
    // The count is taken before the write: a quick answer is not missed, and an "ok" from an
    // earlier command is not taken for this one.
    const std::size_t from = mux_->lineCount();
    if (!mux_->writeLine(command)) return false;
    auto answer = mux_->waitForLine([](const std::string& l) { return l == "ok" || l.starts_with("error"); }, 10s,
                                    from);
    return answer && mux_->lines()[*answer] == "ok";
}

bool Cast::plugScreen(std::uint16_t port, std::int64_t device, const std::string& serial) {
    const std::string id = std::to_string(device);
    // Each step runs only if the one before it was answered "ok". Device 1 on port 7000 sends
    // "attach 1 SIMSERIAL0001", "paired 1" and "connect 1 forward 7000".
    return mux("attach " + id + " " + serial) && mux("paired " + id) &&
           mux("connect " + id + " forward " + std::to_string(port));
}

std::optional<std::uint16_t> Cast::startSim(const std::vector<std::string>& arguments, const char* link) {
    std::vector<std::string> args{toolPath("screen-sim")};
    args.insert(args.end(), arguments.begin(), arguments.end());
    sim = Process::start(args);
    if (!sim) return std::nullopt;
    auto at = waitSim([link](const Json& j) { return text(j, "event") == "listening" && text(j, "link") == link; },
                      10s);
    if (!at) {
        problem_ = "screen-sim did not listen";
        return std::nullopt;
    }
    // waitSim has already parsed this line as an object, so the throwing form of parse is enough
    // here.
    return Json::parse(sim->lines()[*at])["port"].get<std::uint16_t>();
}

bool Cast::startHost(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{toolPath("host-run")};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The XDG variables point into the run's folder, which keeps the host's files apart from the
    // user's own and removes them with the folder.
    const auto home = folder_ / "host";
    host = Process::start(args, {{"XDG_STATE_HOME", (home / "state").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                 {"XDG_DATA_HOME", (home / "data").string()}});
    if (!host || !host->waitForText("host-run: started", 20s)) {
        problem_ = "host-run did not start";
        return false;
    }
    return true;
}

std::string Cast::writeKeyFile(const std::string& name) {
    const auto path = folder_ / name;
    const std::string hex = WifiKeys::hex(WifiKeys::makeKey());
    // The mode applies as the file is created, so there is no moment when a new key file is open
    // to others.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, hex.data(), hex.size());
        ::close(fd);
    }
    return path.string();
}

std::optional<std::size_t> Cast::waitSim(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit,
                                         std::size_t from) {
    if (!sim) return std::nullopt;
    return sim->waitForLine(
        [&match](const std::string& line) {
            // The false argument makes parse return a discarded value instead of throwing. That is
            // not an object, so plain text lines are skipped and match() sees only objects.
            Json j = Json::parse(line, nullptr, false);
            return j.is_object() && match(j);
        },
        limit, from);
}

std::vector<Json> Cast::simLines(std::size_t from) const {
    std::vector<Json> out;
    if (!sim) return out;
    auto lines = sim->lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        Json j = Json::parse(lines[i], nullptr, false);
        // Skipped lines leave no gap, so a position in this vector can differ from the line index
        // waitSim gives.
        if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
}

std::optional<std::size_t> Cast::waitHostState(const std::string& label, std::chrono::milliseconds limit,
                                               std::size_t from) {
    if (!host) return std::nullopt;
    const std::string line = "monitor: state " + label;
    // The whole line must be equal: a label that is merely the start of another state's label does
    // not match, unlike in waitHostText.
    return host->waitForLine([&line](const std::string& l) { return l == line; }, limit, from);
}

std::optional<std::size_t> Cast::waitHostText(const std::string& text, std::chrono::milliseconds limit,
                                              std::size_t from) {
    if (!host) return std::nullopt;
    return host->waitForText(text, limit, from);
}

std::vector<std::string> Cast::hostStates() const {
    std::vector<std::string> states;
    if (!host) return states;
    // The prefix is 15 characters long, so substr(15) leaves the label alone.
    for (const auto& l : host->lines())
        if (l.starts_with("monitor: state ")) states.push_back(l.substr(15));
    return states;
}

std::string Cast::diagnostics() const {
    std::string text = problem_.empty() ? std::string() : problem_ + "\n";
    for (const auto* p : {host.get(), sim.get(), mux_.get()})
        if (p) text += p->tail();
    return text;
}

} // namespace kestrion::e2e
