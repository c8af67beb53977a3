#pragma once

#include "platform/keychain/SecretBackend.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrion::testing {

// Items in memory, with a hook that makes chosen operations fail.
class FakeSecretBackend final : public SecretBackend {
public:
    // Called before each operation ("connect", "search", "create", "remove",
    // "setSecret", "setLabel", "setAttributes") with the item's handle where
    // there is one; a non-zero answer is returned instead of doing it.
    std::function<std::int32_t(const std::string& operation, const std::string& handle)> fault;

    std::pair<std::int32_t, std::unique_ptr<SecretConnection>> connect() override;

    std::map<std::string, SecretRecord> items;
    std::uint64_t nextHandle = 1;
};

} // namespace kestrion::testing
