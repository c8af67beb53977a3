/*
 * Turns the words of one command line into a typed Command, or into an error text that can be
 * shown as it stands. splitWords cuts the line, parseCommand chooses a branch by the first word,
 * and the helpers answer with nothing or false when a word does not fit, which the branch turns
 * into its usage text. parseCommand, parseDuration and parseArea also serve the command-line
 * options, so a change in what they accept changes both places. No state is kept between calls.
 */
#include "tools/screen-sim/SimCommand.h"
#include "tools/screen-sim/WholeNumber.h"

#include <cmath>
#include <sstream>

namespace kestrion::sim {

namespace {

// Infinities and NaN are refused along with text that does not parse, so the positions and scroll
// distances in a Command are finite.
std::optional<float> number(const std::string& text) {
    auto value = wholeNumber<float>(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> integer(const std::string& text) { return wholeNumber<std::int64_t>(text); }

std::optional<TouchPhase> touchPhase(const std::string& w) {
    if (w == "began") return TouchPhase::began;
    if (w == "moved") return TouchPhase::moved;
    if (w == "ended") return TouchPhase::ended;
    if (w == "cancelled") return TouchPhase::cancelled;
    return std::nullopt;
}

std::optional<ScrollPhase> scrollPhase(const std::string& w) {
    if (w == "began") return ScrollPhase::began;
    if (w == "changed") return ScrollPhase::changed;
    if (w == "ended") return ScrollPhase::ended;
    return std::nullopt;
}

// Reads words[at] and words[at + 1] as X and Y. The size test guards both subscripts, and c is
// written only once both numbers have parsed, so a failed call leaves it unchanged.
bool position(const std::vector<std::string>& words, std::size_t at, Command& c) {
    if (words.size() < at + 2) return false;
    auto x = number(words[at]);
    auto y = number(words[at + 1]);
    if (!x || !y) return false;
    c.x = *x;
    c.y = *y;
    return true;
}

} // namespace

// Extraction skips runs of white space, so a blank line gives an empty vector, which parseCommand
// answers with monostate rather than an error.
std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::optional<std::chrono::milliseconds> parseDuration(const std::string& text) {
    std::string digits = text;
    double scale = 1000;
    // "ms" has to be tested before "s", since "500ms" ends in both. "500ms" becomes 500 × 1 = 500
    // ms, "1.5s" becomes 1.5 × 1000 = 1500 ms, and a bare "3" keeps the scale of seconds and gives
    // 3000 ms.
    if (digits.size() > 2 && digits.ends_with("ms")) {
        digits.resize(digits.size() - 2);
        scale = 1;
    } else if (digits.size() > 1 && digits.ends_with("s")) {
        digits.resize(digits.size() - 1);
    }
    auto value = wholeNumber<double>(digits);
    // The upper bound applies to the scaled value, in milliseconds, and keeps llround well inside
    // the range of a 64-bit integer.
    if (!value || !std::isfinite(*value) || *value < 0 || *value * scale > 1e12) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(*value * scale)));
}

std::optional<std::pair<std::int64_t, std::int64_t>> parseArea(const std::string& text) {
    auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    auto w = integer(text.substr(0, x));
    auto h = integer(text.substr(x + 1));
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    return std::pair{*w, *h};
}

// Tries the word as a mode, a size, a side and then an area; the first reading that fits wins.
// Words may come in any order, a later one replaces an earlier one of the same sort, and a word
// that fits none leaves the request untouched.
bool applyRequestWord(SessionRequest& request, const std::string& word) {
    if (auto mode = displayModeRequestFromRaw(word)) {
        request.mode = *mode;
    } else if (auto size = displaySizeFromRaw(word)) {
        request.size = *size;
    } else if (auto side = displaySideFromRaw(word)) {
        request.side = *side;
    } else if (auto area = parseArea(word)) {
        request.width = area->first;
        request.height = area->second;
    } else {
        return false;
    }
    return true;
}

// Each branch fills only the fields its verb uses; the rest keep the defaults from Command. A
// branch that fails returns text instead of c, so a half-filled command never leaves the function.
std::variant<std::monostate, Command, std::string> parseCommand(const std::vector<std::string>& words) {
    if (words.empty()) return std::monostate{};
    using V = Command::Verb;
    Command c;
    const std::string& verb = words[0];
    const std::size_t n = words.size();
    auto bad = [&](const char* usage) { return std::string("usage: ") + usage; };

    if (verb == "silent") {
        auto d = n == 2 ? parseDuration(words[1]) : std::nullopt;
        if (!d) return bad("silent DURATION");
        c.verb = V::silent;
        c.duration = *d;
    } else if (verb == "touch") {
        auto phase = n >= 2 ? touchPhase(words[1]) : std::nullopt;
        // The count is checked before position reads the words. With four words the finger keeps
        // its default of 0.
        if (!phase || (n != 4 && n != 5) || !position(words, 2, c))
            return bad("touch began|moved|ended|cancelled X Y [FINGER]");
        c.verb = V::touch;
        c.touchPhase = *phase;
        if (n == 5) {
            auto finger = integer(words[4]);
            // The range is checked on the wide integer, before the cast: 256 is refused here,
            // where narrowing it first would have turned it into finger 0.
            if (!finger || *finger < 0 || *finger > 255) return bad("touch PHASE X Y [FINGER 0-255]");
            c.finger = static_cast<std::uint8_t>(*finger);
        }
    } else if (verb == "tap") {
        if (n != 3 || !position(words, 1, c)) return bad("tap X Y");
        c.verb = V::tap;
    } else if (verb == "scroll") {
        auto phase = n >= 2 ? scrollPhase(words[1]) : std::nullopt;
        // Testing n first keeps words[4] and words[5] from being read on a shorter line; either
        // value left empty then leads to the usage text below.
        auto dx = n == 6 ? number(words[4]) : std::nullopt;
        auto dy = n == 6 ? number(words[5]) : std::nullopt;
        if (!phase || !dx || !dy || !position(words, 2, c)) return bad("scroll began|changed|ended X Y DX DY");
        c.verb = V::scroll;
        c.scrollPhase = *phase;
        c.dx = *dx;
        c.dy = *dy;
    } else if (verb == "click") {
        if (n != 3 || !position(words, 1, c)) return bad("click X Y");
        c.verb = V::click;
    } else if (verb == "ping" && n == 1) {
        c.verb = V::ping;
    } else if (verb == "keyframe" && n == 1) {
        c.verb = V::keyFrame;
    } else if (verb == "request") {
        c.verb = V::request;
        for (std::size_t i = 1; i < n; ++i)
            if (!applyRequestWord(c.request, words[i])) return "request: unknown word " + words[i];
    } else if (verb == "end") {
        c.verb = V::end;
        // Only "failed" changes the reason; "end" and "end user" both keep the default, user.
        if (n == 2 && words[1] == "failed") c.endReason = SessionEndReason::failed;
        else if (n != 1 && !(n == 2 && words[1] == "user")) return bad("end [user|failed]");
    } else if (verb == "bye") {
        c.verb = V::bye;
        if (n == 2) {
            if (words[1] == "stopped") c.byeReason = ByeReason::stopped;
            else if (words[1] == "protocolError") c.byeReason = ByeReason::protocolError;
            else if (words[1] == "version") c.byeReason = ByeReason::version;
            else if (words[1] == "busy") c.byeReason = ByeReason::busy;
            else return bad("bye [stopped|protocolError|version|busy]");
        } else if (n != 1) {
            return bad("bye [REASON]");
        }
    } else if (verb == "close" && n == 1) {
        c.verb = V::close;
    } else if (verb == "reports" && n == 2 && (words[1] == "on" || words[1] == "off")) {
        c.verb = V::reports;
        c.on = words[1] == "on";
    } else if (verb == "figures" && n == 1) {
        c.verb = V::figures;
    } else if (verb == "quit" && n == 1) {
        c.verb = V::quit;
    } else if (verb == "allow" && n == 1) {
        c.verb = V::allow;
    } else if (verb == "decline" && n == 1) {
        c.verb = V::decline;
    } else {
        return "unknown command: " + verb;
    }
    return c;
}

} // namespace kestrion::sim
