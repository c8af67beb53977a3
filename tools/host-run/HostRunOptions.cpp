#include "tools/host-run/HostRunOptions.h"

#include "tools/screen-sim/SimCommand.h"
#include "tools/screen-sim/SimOptions.h"

#include <charconv>

namespace kestrion::hostrun {

namespace {

// Accepts the text only if from_chars reads all of it: "30" gives 30, while "30fps" stops early
// and gives nothing. Empty text, a leading plus sign or space, and a number beyond 64 bits are
// refused too. A minus sign passes, so callers check the range themselves.
std::optional<std::int64_t> integer(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

// The text is written by hand and not drawn from the parser, so an option added to
// parseHostRunOptions needs its entry here as well.
const char* hostRunUsage() {
    return "usage: host-run [--usbmuxd SOCKET] [--no-cable] [--only-device UDID]\n"
           "                [--wifi-direct HOST:PORT --wifi-direct-screen ID] [--wifi-fake HOST:PORT] [--bonjour]\n"
           "                [--pair SCREEN-ID (--key-file F | --key HEX)] [--wrong-pairing-key]\n"
           "                [--source auto|pattern|x11] [--x11-display NAME] [--fps N]\n"
           "                [--encoder hevc|passthrough] [--bits-per-second N] [--display-at-once] [--keyboard]\n"
           "                [--screen-recording STATE] [--input STATE] [--id ID] [--model M] [--run-for DURATION]\n"
           "Prints the engine log (\"log: \") and the session monitor's changes (\"monitor: \");\n"
           "SIGINT or SIGTERM quits the way the application does.\n";
}

// Splits at the colon before the port and gives nothing for a malformed text, an empty host or a
// port outside 1 to 65535. The host is not looked up here, so a name passes as readily as an
// address.
std::optional<HostPortEndpoint> parseHostPort(const std::string& text) {
    std::string host;
    std::string port;
    if (text.starts_with("[")) {
        // Brackets mark off a host that has colons of its own. In "[fe80::1%eth0]:38471" the "]:"
        // is at index 13, so the host is the 12 characters from index 1 and the port starts at
        // index 15.
        auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // Without brackets exactly one colon is allowed. "fe80::1:80" is refused, since nothing
        // tells where the address ends and the port begins.
        if (colon == std::string::npos || text.find(':') != colon) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    auto number = integer(port);
    // The range check comes before the cast to 16 bits, which would otherwise turn 65537 into port
    // 1.
    if (host.empty() || !number || *number <= 0 || *number > 65535) return std::nullopt;
    return HostPortEndpoint{host, static_cast<std::uint16_t>(*number)};
}

ParsedHostRunOptions parseHostRunOptions(const std::vector<std::string>& args) {
    ParsedHostRunOptions result;
    HostRunOptions o;
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto endpoint = [&]() -> std::optional<HostPortEndpoint> {
            auto v = value();
            return v ? parseHostPort(*v) : std::nullopt;
        };
        auto state = [&]() -> std::optional<PermissionState> {
            auto v = value();
            return v ? permissionStateFromRaw(*v) : std::nullopt;
        };
        if (a == "--help" || a == "-h") {
            result.help = true;
            return result;
        } else if (a == "--usbmuxd") {
            auto v = value();
            if (!v || v->empty()) return fail("--usbmuxd takes a socket path");
            o.usbmuxdSocket = *v;
        } else if (a == "--no-cable") {
            o.cable = false;
        } else if (a == "--only-device") {
            auto v = value();
            if (!v) return fail("--only-device takes a device identifier");
            o.onlyDevice = *v;
        } else if (a == "--wifi-direct") {
            o.wifiDirect = endpoint();
            if (!o.wifiDirect) return fail("--wifi-direct takes HOST:PORT");
        } else if (a == "--wifi-fake") {
            o.wifiFake = endpoint();
            if (!o.wifiFake) return fail("--wifi-fake takes HOST:PORT");
        } else if (a == "--wifi-direct-screen") {
            auto v = value();
            if (!v || v->empty()) return fail("--wifi-direct-screen takes a screen id");
            o.wifiDirectScreen = *v;
        } else if (a == "--bonjour") {
            o.bonjour = true;
        } else if (a == "--wrong-pairing-key") {
            o.wrongPairingKey = true;
        } else if (a == "--pair") {
            auto v = value();
            if (!v || v->empty()) return fail("--pair takes a screen id");
            o.pairScreen = *v;
        } else if (a == "--key" || a == "--key-file") {
            auto v = value();
            if (!v) return fail(a + " takes a value");
            std::string why = "--key takes 64 hexadecimal digits";
            auto key = a == "--key" ? sim::parseKeyHex(*v) : sim::readKeyFile(*v, why);
            if (!key) return fail(why);
            o.pairKey = *key;
        } else if (a == "--source") {
            auto v = value();
            if (v == "auto") o.source = HostRunOptions::Source::automatic;
            else if (v == "pattern") o.source = HostRunOptions::Source::pattern;
            else if (v == "x11") o.source = HostRunOptions::Source::x11;
            else return fail("--source takes auto, pattern or x11");
        } else if (a == "--x11-display") {
            auto v = value();
            if (!v || v->empty()) return fail("--x11-display takes a display name");
            o.x11Display = *v;
        } else if (a == "--fps") {
            auto v = value();
            auto n = v ? integer(*v) : std::nullopt;
            if (!n || *n < 1 || *n > 240) return fail("--fps takes 1 to 240");
            o.framesPerSecond = static_cast<int>(*n);
        } else if (a == "--encoder") {
            auto v = value();
            if (v == "hevc") o.encoder = HostRunOptions::Encoder::hevc;
            else if (v == "passthrough") o.encoder = HostRunOptions::Encoder::passThrough;
            else return fail("--encoder takes hevc or passthrough");
        } else if (a == "--bits-per-second") {
            auto v = value();
            auto n = v ? integer(*v) : std::nullopt;
            if (!n || *n < 100'000 || *n > 1'000'000'000) return fail("--bits-per-second takes 100000 to 1000000000");
            o.bitsPerSecond = *n;
        } else if (a == "--display-at-once") {
            o.displayOnRequest = false;
        } else if (a == "--keyboard") {
            o.keyboard = true;
        } else if (a == "--screen-recording") {
            auto s = state();
            if (!s) return fail("--screen-recording takes unknown, granted, denied or revoked");
            o.screenRecording = *s;
        } else if (a == "--input") {
            auto s = state();
            if (!s) return fail("--input takes unknown, granted, denied or revoked");
            o.input = *s;
        } else if (a == "--id" || a == "--model") {
            auto v = value();
            if (!v) return fail(a + " takes a text");
            (a == "--id" ? o.id : o.model) = *v;
        } else if (a == "--run-for") {
            auto v = value();
            auto d = v ? sim::parseDuration(*v) : std::nullopt;
            if (!d) return fail("--run-for takes a duration");
            o.runFor = *d;
        } else {
            return fail("unknown argument " + a);
        }
    }
    if (o.pairScreen.has_value() != !o.pairKey.empty())
        return fail("--pair and a key (--key-file or --key) go together");
    if (o.wifiDirect.has_value() != o.wifiDirectScreen.has_value())
        return fail("--wifi-direct and --wifi-direct-screen go together");
    result.options = std::move(o);
    return result;
}

} // namespace kestrion::hostrun
