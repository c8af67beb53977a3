/*
 * Checks Ed25519 signatures over a block of bytes, with the public key and the signature both
 * given as base64 text. fromBase64 yields an object only for a key OpenSSL can load, and verify
 * then rebuilds the OpenSSL key from the stored bytes on each call. Malformed input and OpenSSL
 * errors end as no object or as false.
 */
#include "platform/update/SignatureCheck.h"

#include <openssl/evp.h>

#include <memory>
#include <string_view>
#include <vector>

namespace kestrion {

namespace {
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Strict standard base64 (padded, no white space); the platform layer keeps its own
// rather than reaching up into the kit.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    // The upper bound also keeps the length within the int that EVP_DecodeBlock takes.
    if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 20)) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        // "=" may stand only last, or next to last with another after it: "QQ==" passes, "QQ=Q"
        // does not.
        const bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    // Room for the padding bytes too: a 32-byte key is 44 characters, decoded to 33 bytes and cut
    // by one for its single "=".
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(written);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.ends_with("==")) size -= 2;
    else if (text.ends_with("=")) size -= 1;
    bytes.resize(size);
    return bytes;
}
} // namespace

std::optional<SignatureCheck> SignatureCheck::fromBase64(std::string_view text) {
    auto bytes = decodeBase64(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    // A key OpenSSL cannot load is refused here rather than at the first check.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return std::nullopt;
    return SignatureCheck(key);
}

bool SignatureCheck::verify(std::span<const std::uint8_t> data, std::string_view signatureBase64) const {
    auto signature = decodeBase64(signatureBase64);
    if (!signature || signature->size() != 64) return false;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_.data(), key_.size()), &EVP_PKEY_free);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    // Ed25519 hashes internally, so no digest is named here.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    static const unsigned char none = 0;
    // An empty span may hold a null pointer; an empty message still gets a valid address, with
    // length 0.
    const unsigned char* message = data.empty() ? &none : data.data();
    // Errors can come back negative, so only exactly 1 counts as a match.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), message, data.size()) == 1;
}

} // namespace kestrion
