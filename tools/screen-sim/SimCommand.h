#pragma once

#include "kit/ByeReason.h"
#include "kit/ScrollInput.h"
#include "kit/SessionEndReason.h"
#include "kit/SessionRequest.h"
#include "kit/TouchInput.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion::sim {

// One step of the simulated screen's command language, read from stdin or
// given with --after on the command line:
//   silent DUR                 nothing leaves the screen and it takes no link for DUR
//   touch PHASE X Y [FINGER]   tap X Y   scroll PHASE X Y DX DY   click X Y
//   ping   keyframe   request [extend|mirror] [SIZE] [WxH] [left|right]
//   end [user|failed]   bye [stopped|protocolError|version|busy]   close
//   reports on|off   figures   quit
//   allow   decline            the person's answer to a Wi-Fi key offer the screen holds
// Positions are fractions of the picture (0…1); DUR is "2s", "500ms" or seconds.
struct Command {
    enum class Verb {
        silent,
        touch,
        tap,
        scroll,
        click,
        ping,
        keyFrame,
        request,
        end,
        bye,
        close,
        reports,
        figures,
        quit,
        allow,
        decline
    };
    Verb verb = Verb::figures;
    std::chrono::milliseconds duration{0};
    TouchPhase touchPhase = TouchPhase::began;
    ScrollPhase scrollPhase = ScrollPhase::began;
    float x = 0, y = 0, dx = 0, dy = 0;
    std::uint8_t finger = 0;
    SessionRequest request;
    SessionEndReason endReason = SessionEndReason::user;
    ByeReason byeReason = ByeReason::stopped;
    bool on = true;
};

// Nothing for an empty line; the error text for a line that is no command.
std::variant<std::monostate, Command, std::string> parseCommand(const std::vector<std::string>& words);
std::vector<std::string> splitWords(const std::string& line);

// "2s", "1.5s", "500ms", "3" (seconds); nothing for anything else or a negative value.
std::optional<std::chrono::milliseconds> parseDuration(const std::string& text);
// "WxH" with two positive integers.
std::optional<std::pair<std::int64_t, std::int64_t>> parseArea(const std::string& text);
// Fills the request from words such as "mirror", "larger", "1280x800", "left".
// False (with the offending word) for a word it does not know.
bool applyRequestWord(SessionRequest& request, const std::string& word);

} // namespace kestrion::sim
