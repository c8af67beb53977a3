/*
 * Computes the pairing key's derived values: random keys and nonces, the PSK identity and the
 * hello proof. Each result leaves as lower-case hex, except a new key, which leaves as raw bytes.
 * Random bytes come through one helper that ends the process on failure, so callers have no error
 * case to handle.
 */
#include "kit/WifiKeys.h"

#include "platform/crypto/Crypto.h"

#include <cstdio>
#include <cstdlib>

namespace kestrion {

namespace {

std::span<const std::uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> randomOrDie(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (!Crypto::randomBytes(bytes)) {
        std::fputs("kestrion: the secure random generator gave no bytes\n", stderr);
        std::abort();
    }
    return bytes;
}

} // namespace

std::vector<std::uint8_t> WifiKeys::makeKey() { return randomOrDie(keySize); }

std::string WifiKeys::nonce(std::size_t count) {
    auto bytes = randomOrDie(count);
    return hex(bytes);
}

std::string WifiKeys::hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        // High half first, so 0xA7 becomes "a7" and the text is twice as long as the bytes.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string WifiKeys::pskIdentity(std::span<const std::uint8_t> key) {
    auto derived = Crypto::hkdfSha256(key, {}, textBytes(identityLabel), 16);
    auto identity = hex(derived);
    Crypto::wipe(derived);
    return identity;
}

std::string WifiKeys::helloProof(std::span<const std::uint8_t> key, std::string_view hostID, std::string_view helloID,
                                 std::string_view helloNonce) {
    std::string message;
    // The 3 counts the NUL separators added below.
    message.reserve(proofLabel.size() + hostID.size() + helloID.size() + helloNonce.size() + 3);
    message.append(proofLabel);
    // The separators fix where each field ends: without them host "ab" with hello "c" would give
    // the same message as "a" with "bc". A single character is pushed because appending "\0" as a
    // C string would add nothing.
    message.push_back('\0');
    message.append(hostID);
    message.push_back('\0');
    message.append(helloID);
    message.push_back('\0');
    message.append(helloNonce);
    auto code = Crypto::hmacSha256(key, textBytes(message));
    auto proof = hex(code);
    Crypto::wipe(code);
    return proof;
}

} // namespace kestrion
