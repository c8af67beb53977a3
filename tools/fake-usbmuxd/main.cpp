// fake-usbmuxd: a multiplexer daemon of our own for end-to-end tests.
//
//   fake-usbmuxd --socket PATH [--binary]
//
// Prints "ready PATH" once it listens, then reads one command a line on stdin
// and answers "ok" or "error: …":
//   attach ID SERIAL [CONNECTIONTYPE]   detach ID
//   trust RECORDID   untrust RECORDID   paired ID
//   connect ID forward PORT | connect ID code N | connect ID nonumber
//   format xml|binary   drop-listeners   requests   quit
// End of input ends the daemon too.
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <csignal>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool parseInteger(const std::string& text, std::int64_t& out) {
    try {
        std::size_t used = 0;
        out = std::stoll(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

std::string command(kestrion::FakeUsbmuxd& daemon, const std::string& line, bool& quit) {
    using Answer = kestrion::FakeUsbmuxd::ConnectAnswer;
    std::istringstream in(line);
    std::string verb, a, b, c;
    in >> verb >> a >> b >> c;
    std::int64_t id = 0, n = 0;
    if (verb == "attach" && parseInteger(a, id) && !b.empty()) {
        daemon.attach(id, b, c.empty() ? "USB" : c);
    } else if (verb == "detach" && parseInteger(a, id)) {
        daemon.detach(id);
    } else if (verb == "trust" && !a.empty()) {
        daemon.addPairRecord(a);
    } else if (verb == "untrust" && !a.empty()) {
        daemon.removePairRecord(a);
    } else if (verb == "paired" && parseInteger(a, id)) {
        daemon.pair(id);
    } else if (verb == "connect" && parseInteger(a, id) && b == "forward" && parseInteger(c, n) && n > 0 && n < 65536) {
        daemon.setConnectAnswer(id, Answer::forward(static_cast<std::uint16_t>(n)));
    } else if (verb == "connect" && parseInteger(a, id) && b == "code" && parseInteger(c, n)) {
        daemon.setConnectAnswer(id, Answer::code(n));
    } else if (verb == "connect" && parseInteger(a, id) && b == "nonumber") {
        daemon.setConnectAnswer(id, Answer::noNumber());
    } else if (verb == "format" && (a == "xml" || a == "binary")) {
        daemon.setReplyFormat(a == "xml" ? kestrion::FakeUsbmuxd::Format::xml : kestrion::FakeUsbmuxd::Format::binary);
    } else if (verb == "drop-listeners") {
        daemon.dropListeners();
    } else if (verb == "requests") {
        std::string out = "ok";
        for (const auto& r : daemon.requests()) out += " " + (r.body ? r.messageType() : std::string("?"));
        return out;
    } else if (verb == "quit") {
        quit = true;
    } else {
        return "error: unknown command";
    }
    return "ok";
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string path;
    bool binary = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--binary") {
            binary = true;
        } else {
            std::cerr << "usage: fake-usbmuxd --socket PATH [--binary]\n";
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: fake-usbmuxd --socket PATH [--binary]\n";
        return 2;
    }
    kestrion::FakeUsbmuxd daemon(path);
    if (binary) daemon.setReplyFormat(kestrion::FakeUsbmuxd::Format::binary);
    if (!daemon.start()) {
        std::cerr << "fake-usbmuxd: " << daemon.error() << "\n";
        return 1;
    }
    std::cout << "ready " << path << std::endl;
    std::string line;
    bool quit = false;
    while (!quit && std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::cout << command(daemon, line, quit) << std::endl;
    }
    daemon.stop();
    return 0;
}
