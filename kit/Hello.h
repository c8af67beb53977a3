#pragma once

#include "kit/DeviceType.h"
#include "kit/PeerInfo.h"
#include "kit/PeerRole.h"
#include "kit/ScreenDescription.h"
#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrion {

// Each side's first message: who it is.
struct Hello {
    std::int64_t protocol = 1;
    PeerRole role = PeerRole::host;
    std::string app;
    std::string name;
    std::optional<ScreenDescription> screen;
    std::optional<std::string> auth;
    // The screen's challenge, answered by the hello proof in the acknowledgement.
    std::optional<std::string> nonce;
    std::optional<std::string> id;
    std::optional<DeviceType> kind;
    std::optional<std::string> model;

    Hello() = default;
    // Protocol 1; auth and nonce absent.
    Hello(PeerRole role, std::string app, std::string name, std::optional<ScreenDescription> screen = std::nullopt,
          std::optional<std::string> id = std::nullopt, std::optional<DeviceType> kind = std::nullopt,
          std::optional<std::string> model = std::nullopt);

    // The fields as they are, absent ones left out; an empty payload when the
    // hello cannot be written (a non-finite scale, a text that is not UTF-8).
    WireMessage wireMessage() const;
    // Nothing unless the payload is a JSON object with an integer "protocol" and
    // a "role" of "host" or "display". Every text read is sanitized; a damaged
    // optional field reads as absent, a damaged app or name as empty.
    static std::optional<Hello> decode(std::span<const std::uint8_t> payload);

    // The identity: a missing id becomes "sans-identifiant-" and the name, a
    // missing kind follows the role.
    PeerInfo peerInfo() const;

    bool operator==(const Hello&) const = default;
};

} // namespace kestrion
