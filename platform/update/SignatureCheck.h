#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrion {

// The Ed25519 public key that signs update archives.
class SignatureCheck {
public:
    using PublicKey = std::array<std::uint8_t, 32>;

    // Nothing unless the text is base64 of exactly 32 bytes.
    static std::optional<SignatureCheck> fromBase64(std::string_view text);
    explicit SignatureCheck(const PublicKey& key) : key_(key) {}

    // True only when `signatureBase64` is a valid signature of all of `data`.
    bool verify(std::span<const std::uint8_t> data, std::string_view signatureBase64) const;

private:
    PublicKey key_;
};

} // namespace kestrion
