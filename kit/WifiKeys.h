#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// The pairing-key computations shared with the screen: new keys, the TLS
// pre-shared-key identity of a key and the proof of a key in the hello
// acknowledgement. No state; safe on any thread.
class WifiKeys {
public:
    static constexpr std::size_t keySize = 32;
    // Both sides carry the same two labels: changing either makes every stored
    // key unusable with screens that carry the old one.
    static constexpr std::string_view identityLabel = "kestrion wifi psk identity";
    static constexpr std::string_view proofLabel = "kestrion host hello proof";

    // 32 bytes from the system's secure generator. A generator that cannot give
    // them ends the process rather than hand out a guessable key.
    static std::vector<std::uint8_t> makeKey();
    // `count` fresh random bytes as lower-case hexadecimal.
    static std::string nonce(std::size_t count);
    static std::string hex(std::span<const std::uint8_t> bytes);
    // HKDF-SHA256 of the key, no salt, the identity label as info, 16 bytes, in hex.
    static std::string pskIdentity(std::span<const std::uint8_t> key);
    // HMAC-SHA256 keyed with the key over label, NUL, host id, NUL, hello id, NUL,
    // nonce; in hex.
    static std::string helloProof(std::span<const std::uint8_t> key, std::string_view hostID, std::string_view helloID,
                                  std::string_view helloNonce);
};

static_assert(WifiKeys::identityLabel.size() == 26);
static_assert(WifiKeys::proofLabel.size() == 25);

} // namespace kestrion
