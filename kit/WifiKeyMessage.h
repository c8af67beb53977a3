#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// The key hand-over on the cable (message type 20): the host offers a pairing
// key, the screen answers.
struct WifiKeyMessage {
    enum class Step : std::uint8_t { offer, pending, stored, refused, done, status };

    static constexpr std::size_t maximumPayload = 1024;
    static constexpr std::size_t maximumReasonCharacters = 32;

    Step step = Step::offer;
    // Always 32 bytes when present.
    std::optional<std::vector<std::uint8_t>> key;
    std::optional<std::string> reason;
    std::optional<bool> kept;

    explicit WifiKeyMessage(Step step, std::optional<std::vector<std::uint8_t>> key = std::nullopt,
                            std::optional<std::string> reason = std::nullopt, std::optional<bool> kept = std::nullopt);

    // Type 20, flags 0; the JSON object with "step" and the present fields. An
    // empty payload when it cannot be written.
    WireMessage wireMessage() const;
    // Nothing for a payload over 1,024 bytes, a step outside the six, a field of
    // the wrong type, bad base64 or a key that is not 32 bytes. A reason comes
    // cut to its first 32 characters.
    static std::optional<WifiKeyMessage> decode(std::span<const std::uint8_t> payload);

    static std::string_view text(Step step);
    static std::optional<Step> stepFromText(std::string_view text);
};

} // namespace kestrion
