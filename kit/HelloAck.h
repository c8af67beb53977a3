#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrion {

// The host's answer to the screen's hello.
struct HelloAck {
    std::int64_t protocol = 1;
    bool accepted = false;
    std::optional<std::string> reason;
    // The hello proof, lowercase hexadecimal, on a Wi-Fi link.
    std::optional<std::string> auth;

    HelloAck() = default;
    HelloAck(bool accepted, std::optional<std::string> reason = std::nullopt,
             std::optional<std::string> auth = std::nullopt);

    // Absent fields left out; an empty payload when it cannot be written.
    WireMessage wireMessage() const;
    // Nothing unless "protocol" is an integer and "accepted" a boolean, and
    // "reason" and "auth" are texts when present. Those two are cut to their
    // first 64 characters.
    static std::optional<HelloAck> decode(std::span<const std::uint8_t> payload);

    bool operator==(const HelloAck&) const = default;
};

} // namespace kestrion
