#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrion {

// The few digests and derivations the pairing keys and the cable code need.
// Pure functions, safe on any thread.
class Crypto {
public:
    using Digest = std::array<std::uint8_t, 32>;

    static Digest sha256(std::span<const std::uint8_t> data);
    static Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
    // RFC 5869 with SHA-256. An empty salt means the RFC's default (a block of
    // zeros). Nothing when the length is more than 255 blocks.
    static std::vector<std::uint8_t> hkdfSha256(std::span<const std::uint8_t> keyMaterial,
                                                std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                                                std::size_t length);
    // Bytes from the system's secure generator; false when it could not give them
    // (the buffer is then unusable).
    static bool randomBytes(std::span<std::uint8_t> out);
    // The 16 bytes of a random (version 4) UUID; nothing when the generator failed.
    static std::optional<std::array<std::uint8_t, 16>> randomUuid();
    // Overwrites memory that held a secret, in a way the compiler keeps.
    static void wipe(std::span<std::uint8_t> secret);
};

} // namespace kestrion
