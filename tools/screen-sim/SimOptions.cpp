/*
 * Turns the program's arguments into SimOptions, or into a help flag or the first error met.
 * parseOptions walks the list once, and each option takes its value from the arguments after it
 * and passes it to a converter: those here for ports, screens and keys, those of the command
 * language for durations, areas and scripted commands. Rules that span several options are checked
 * after the walk, so the order of the arguments does not matter to them. Only when these pass are
 * the collected options moved into the result.
 */
#include "tools/screen-sim/SimOptions.h"
#include "tools/screen-sim/WholeNumber.h"

#include <fstream>
#include <iterator>

namespace kestrion::sim {

namespace {

// Parsed as a wider unsigned number first, so that 65536 is refused instead of wrapping to 0 in
// the cast. 0 itself passes.
std::optional<std::uint16_t> port(const std::string& text) {
    auto value = wholeNumber<unsigned>(text);
    if (!value || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<ScreenDescription> screenText(const std::string& text) {
    auto at = text.find('@');
    auto area = parseArea(text.substr(0, at));
    if (!area) return std::nullopt;
    double scale = 2.0;
    if (at != std::string::npos) {
        auto given = wholeNumber<double>(std::string_view(text).substr(at + 1));
        // Written as !(x > 0) so that NaN is refused too, since each comparison with NaN is false;
        // infinity fails the upper bound.
        if (!given || !(*given > 0) || *given > 16) return std::nullopt;
        scale = *given;
    }
    return ScreenDescription{area->first, area->second, scale};
}

// -1 marks a character that is no hexadecimal digit; callers must test for it before combining
// digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// This text is kept by hand: a new option in parseOptions or a new verb in parseCommand shows up
// here only if it is added.
const char* usageText() {
    return "usage: screen-sim [--cable-port N] [--wifi-port N [--wifi-address A] (--key-file F | --key HEX) "
           "[--announce]]\n"
           "                  [--id ID] [--name NAME] [--kind ipad|iphone|mac] [--model M] [--screen WxH[@SCALE]]\n"
           "                  [--mode extend|mirror] [--size moreSpace|standard|larger] [--area WxH] [--side "
           "left|right]\n"
           "                  [--no-request] [--no-reports] [--no-decode] [--last-picture FILE.ppm]\n"
           "                  [--after DURATION COMMAND...]... [--script-from start|frame] [--quit-after DURATION]\n"
           "Commands (stdin, one a line, or after --after): silent DUR | touch PHASE X Y [FINGER] | tap X Y |\n"
           "  scroll PHASE X Y DX DY | click X Y | ping | keyframe | request [WORDS] | end [user|failed] |\n"
           "  bye [REASON] | close | reports on|off | figures | quit | allow | decline\n"
           "Without a key, --wifi-port waits for one offered over the cable: the screen keeps it, answers\n"
           "\"stored\", then listens on Wi-Fi (and announces); with a key already kept it answers \"pending\"\n"
           "until allow or decline.\n"
           "Every message received is printed as one JSON line on stdout, the figures last.\n";
}

// Trailing line ends and spaces are dropped, so a key saved by a text editor still counts as 64
// digits; white space elsewhere makes it fail. Each pair of digits makes one byte, the high one
// first: "7f" gives 7 × 16 + 15 = 127, and 64 digits give 32 bytes.
std::optional<std::vector<std::uint8_t>> parseKeyHex(const std::string& raw) {
    std::string text = raw;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.size() != 64) return std::nullopt;
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < 64; i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return key;
}

std::optional<std::vector<std::uint8_t>> readKeyFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the key file " + path;
        return std::nullopt;
    }
    std::string content;
    // A key file holds 64 digits (or 32 bytes); anything much larger is not one.
    content.resize(4096);
    // A file shorter than the buffer sets the stream's fail state, which is expected here; gcount
    // tells how much arrived, and the content is cut to that.
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (auto key = parseKeyHex(content)) return key;
    // The raw form is compared at its exact length with nothing trimmed, because a byte that looks
    // like a line end may belong to the key. It cannot be mistaken for the text form, which needs
    // at least 64 characters.
    if (content.size() == 32) return std::vector<std::uint8_t>(content.begin(), content.end());
    error = "the key file holds neither 64 hexadecimal digits nor 32 bytes";
    return std::nullopt;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    SimOptions o;
    bool keyGiven = false;
    // Returns a copy of the result carrying the error, so a branch can report and leave in one
    // statement. The options gathered so far stay behind in o.
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Bound to the list element, not to the index, so a still names the option in error texts
        // after value() has moved i on.
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so the loop does not see it as an option.
        // It must be called just once per option. The value is taken whatever it looks like, even
        // when it starts with "--".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            // Help ends the parse at once: later arguments are not looked at and the closing
            // checks are skipped, though an error before it has already returned.
            result.help = true;
            return result;
        } else if (a == "--cable-port" || a == "--wifi-port") {
            auto v = value();
            auto p = v ? port(*v) : std::nullopt;
            if (!p) return fail(a + " takes a port number");
            (a == "--cable-port" ? o.cablePort : o.wifiPort) = *p;
        } else if (a == "--wifi-address") {
            auto v = value();
            if (!v || v->empty()) return fail("--wifi-address takes an address");
            o.wifiAddress = *v;
        } else if (a == "--key") {
            auto v = value();
            auto key = v ? parseKeyHex(*v) : std::nullopt;
            if (!key) return fail("--key takes 64 hexadecimal digits");
            o.key = *key;
            // Remembered for the check after the loop. If both key options are given, the later
            // one replaces the key.
            keyGiven = true;
        } else if (a == "--key-file") {
            auto v = value();
            if (!v) return fail("--key-file takes a path");
            std::string why;
            auto key = readKeyFile(*v, why);
            if (!key) return fail(why);
            o.key = *key;
            keyGiven = true;
        } else if (a == "--announce") {
            o.announce = true;
        } else if (a == "--id" || a == "--name" || a == "--model") {
            auto v = value();
            // Only a missing argument is an error here; an empty text is accepted, unlike for
            // --wifi-address.
            if (!v) return fail(a + " takes a text");
            (a == "--id" ? o.id : a == "--name" ? o.name : o.model) = *v;
        } else if (a == "--kind") {
            auto v = value();
            auto kind = v ? deviceTypeFromRaw(*v) : std::nullopt;
            if (!kind) return fail("--kind takes ipad, iphone or mac");
            o.kind = *kind;
        } else if (a == "--screen") {
            auto v = value();
            auto screen = v ? screenText(*v) : std::nullopt;
            if (!screen) return fail("--screen takes WxH or WxH@SCALE");
            o.screen = *screen;
        } else if (a == "--mode") {
            auto v = value();
            auto mode = v ? displayModeRequestFromRaw(*v) : std::nullopt;
            if (!mode) return fail("--mode takes extend or mirror");
            o.request.mode = *mode;
        } else if (a == "--size") {
            auto v = value();
            auto size = v ? displaySizeFromRaw(*v) : std::nullopt;
            if (!size) return fail("--size takes moreSpace, standard or larger");
            o.request.size = *size;
        } else if (a == "--side") {
            auto v = value();
            auto side = v ? displaySideFromRaw(*v) : std::nullopt;
            if (!side) return fail("--side takes left or right");
            o.request.side = *side;
        } else if (a == "--area") {
            auto v = value();
            auto area = v ? parseArea(*v) : std::nullopt;
            if (!area) return fail("--area takes WxH");
            o.request.width = area->first;
            o.request.height = area->second;
        } else if (a == "--no-request") {
            o.sendRequest = false;
        } else if (a == "--no-reports") {
            o.reports = false;
        } else if (a == "--no-decode") {
            o.decode = false;
        } else if (a == "--last-picture") {
            auto v = value();
            if (!v || v->empty()) return fail("--last-picture takes a path");
            o.lastPicture = *v;
        } else if (a == "--after") {
            auto v = value();
            auto d = v ? parseDuration(*v) : std::nullopt;
            if (!d) return fail("--after takes a duration and a command");
            // The command runs up to the next argument starting with "--". In "--after 2s tap 0.5
            // 0.5 --no-reports" the words are tap, 0.5 and 0.5. A single dash does not end it, so
            // negative scroll distances such as -0.1 work.
            std::vector<std::string> words;
            while (i + 1 < args.size() && !args[i + 1].starts_with("--")) words.push_back(args[++i]);
            auto parsed = parseCommand(words);
            if (auto* why = std::get_if<std::string>(&parsed)) return fail("--after: " + *why);
            // Neither text nor a command means that no words followed the duration.
            auto* command = std::get_if<Command>(&parsed);
            if (!command) return fail("--after takes a command");
            // Steps are stored in the order given, not sorted by their durations.
            o.script.push_back({*d, *command});
        } else if (a == "--script-from") {
            auto v = value();
            if (!v || (*v != "start" && *v != "frame")) return fail("--script-from takes start or frame");
            o.scriptFromStart = *v == "start";
        } else if (a == "--quit-after") {
            auto v = value();
            auto d = v ? parseDuration(*v) : std::nullopt;
            if (!d) return fail("--quit-after takes a duration");
            o.quitAfter = *d;
        } else {
            return fail("unknown argument " + a);
        }
    }
    // From here on the checks compare options with each other, which has to wait until all
    // arguments are read: --announce may come before --wifi-port.
    if (!o.cablePort && !o.wifiPort) return fail("give --cable-port, --wifi-port or both");
    // Wi-Fi without a key is accepted only together with a cable port, because the cable is then
    // the way a key can still arrive.
    if (o.wifiPort && !keyGiven && !o.cablePort)
        return fail("--wifi-port needs the pairing key (--key-file or --key), or --cable-port to be given one");
    if (o.announce && !o.wifiPort) return fail("--announce needs --wifi-port");
    result.options = std::move(o);
    return result;
}

} // namespace kestrion::sim
