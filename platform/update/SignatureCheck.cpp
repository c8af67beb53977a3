#include "platform/update/SignatureCheck.h"

#include "kit/Base64.h"

#include <openssl/evp.h>

#include <memory>

namespace kestrion {

namespace {
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
} // namespace

std::optional<SignatureCheck> SignatureCheck::fromBase64(std::string_view text) {
    auto bytes = Base64::decode(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    // A key OpenSSL cannot load is refused here rather than at the first check.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return std::nullopt;
    return SignatureCheck(key);
}

bool SignatureCheck::verify(std::span<const std::uint8_t> data, std::string_view signatureBase64) const {
    auto signature = Base64::decode(signatureBase64);
    if (!signature || signature->size() != 64) return false;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_.data(), key_.size()), &EVP_PKEY_free);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    static const unsigned char none = 0;
    const unsigned char* message = data.empty() ? &none : data.data();
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), message, data.size()) == 1;
}

} // namespace kestrion
