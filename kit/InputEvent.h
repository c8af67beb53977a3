#pragma once

#include "kit/InputStamp.h"
#include "kit/MessageType.h"
#include "kit/KeyInput.h"
#include "kit/PencilInput.h"
#include "kit/ScrollInput.h"
#include "kit/SecondaryClickInput.h"
#include "kit/TouchInput.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace kestrion {

struct DecodedInput;

// One input event of the screen, as the five input message types carry it.
struct InputEvent {
    using Value = std::variant<KeyInput, TouchInput, ScrollInput, SecondaryClickInput, PencilInput>;
    Value value;

    InputEvent() = default;
    InputEvent(KeyInput v) : value(v) {}
    InputEvent(TouchInput v) : value(v) {}
    InputEvent(ScrollInput v) : value(v) {}
    InputEvent(SecondaryClickInput v) : value(v) {}
    InputEvent(PencilInput v) : value(v) {}

    bool operator==(const InputEvent&) const = default;

    struct Encoded {
        MessageType type;
        std::vector<std::uint8_t> payload;
    };
    // The message type and payload (stamp, then body). Writes floats as they are,
    // even non-finite ones: the receiving decoder refuses those.
    Encoded encode(const InputStamp& stamp) const;

    // Nothing unless `type` is one of the five input types and the payload holds
    // a complete, valid body; bytes after the body are ignored.
    static std::optional<DecodedInput> decode(std::uint8_t type, std::span<const std::uint8_t> payload);

    template <typename T> const T* as() const { return std::get_if<T>(&value); }
};

struct DecodedInput {
    InputStamp stamp;
    InputEvent event;

    bool operator==(const DecodedInput&) const = default;
};

} // namespace kestrion
