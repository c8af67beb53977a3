/*
 * Wraps OpenSSL for one-shot digests, key derivation, random bytes and wiping, with no state kept
 * between calls. The derivation and the random methods report failure through their result, and
 * randomUuid passes on a failure of randomBytes. Inputs that may be empty either go through
 * bytesOrEmpty or are skipped.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace kestrion {

namespace {

using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// OpenSSL wants a non-null pointer even for empty inputs.
const unsigned char* bytesOrEmpty(std::span<const std::uint8_t> data) {
    static const unsigned char none = 0;
    return data.empty() ? &none : data.data();
}

} // namespace

Crypto::Digest Crypto::sha256(std::span<const std::uint8_t> data) {
    Digest out{};
    SHA256(bytesOrEmpty(data), data.size(), out.data());
    return out;
}

Crypto::Digest Crypto::hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), bytesOrEmpty(key), static_cast<int>(key.size()), bytesOrEmpty(message), message.size(),
         out.data(), &length);
    return out;
}

std::vector<std::uint8_t> Crypto::hkdfSha256(std::span<const std::uint8_t> keyMaterial,
                                             std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                                             std::size_t length) {
    // Expansion counts its 32-byte blocks in one byte, so 255 * 32 = 8160 is the most it gives:
    // 8160 passes, 8161 returns empty. The failures below return empty too, so a caller checks the
    // size.
    if (length == 0 || length > 255 * 32) return {};
    PkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0) return {};
    if (EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0) return {};
    if (!salt.empty() && EVP_PKEY_CTX_set1_hkdf_salt(context.get(), salt.data(), static_cast<int>(salt.size())) <= 0) {
        return {};
    }
    if (EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytesOrEmpty(keyMaterial), static_cast<int>(keyMaterial.size())) <=
        0) {
        return {};
    }
    if (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(context.get(), info.data(), static_cast<int>(info.size())) <= 0) {
        return {};
    }
    std::vector<std::uint8_t> out(length);
    std::size_t written = out.size();
    // written goes in as the room in out and comes back as the bytes produced; any other count is
    // treated as a failure.
    if (EVP_PKEY_derive(context.get(), out.data(), &written) <= 0 || written != length) return {};
    return out;
}

bool Crypto::randomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return true;
    // RAND_bytes can return 0 or -1 on failure, so only 1 counts as success.
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<std::array<std::uint8_t, 16>> Crypto::randomUuid() {
    std::array<std::uint8_t, 16> b{};
    if (!randomBytes(b)) return std::nullopt;
    // The masks keep the low bits random: 0xab here becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    return b;
}

void Crypto::wipe(std::span<std::uint8_t> secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

} // namespace kestrion
