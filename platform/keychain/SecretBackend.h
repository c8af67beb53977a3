#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrion {

using SecretAttributes = std::map<std::string, std::string>;

// The statuses the key service's answers carry.
namespace secretStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
// No key service answers.
inline constexpr std::int32_t notAvailable = -25291;
// The collection is locked and unlocking would ask the person.
inline constexpr std::int32_t interactionNotAllowed = -25308;
// The service has no default collection to keep keys in.
inline constexpr std::int32_t noDefaultCollection = -25307;
// Any other failure.
inline constexpr std::int32_t ioError = -36;
} // namespace secretStatus

// One stored secret as the key service shows it.
struct SecretRecord {
    // The service's name for the item, for later changes to it.
    std::string handle;
    SecretAttributes attributes;
    std::string label;
    // Present only when asked for and readable.
    std::optional<std::vector<std::uint8_t>> secret;
    std::uint64_t created = 0;
};

// One conversation with the key service, on its default collection.
class SecretConnection {
public:
    struct Found {
        std::int32_t status = 0;
        std::vector<SecretRecord> items;
    };

    virtual ~SecretConnection() = default;
    // Every item whose attributes include all of `query`.
    virtual Found search(const SecretAttributes& query, bool withSecrets) = 0;
    // The new item's handle, or a failure status.
    virtual std::pair<std::int32_t, std::string> create(const SecretAttributes& attributes, const std::string& label,
                                                        const std::vector<std::uint8_t>& secret) = 0;
    virtual std::int32_t remove(const std::string& handle) = 0;
    virtual std::int32_t setSecret(const std::string& handle, const std::vector<std::uint8_t>& secret) = 0;
    virtual std::int32_t setLabel(const std::string& handle, const std::string& label) = 0;
    virtual std::int32_t setAttributes(const std::string& handle, const SecretAttributes& attributes) = 0;
};

// Where the keychain store keeps its items.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // A connection, or the status that says why there is none (no service,
    // no default collection, a locked collection).
    virtual std::pair<std::int32_t, std::unique_ptr<SecretConnection>> connect() = 0;
};

// The Secret Service of the session bus, through libsecret. It never unlocks a
// collection: that would ask the person.
std::shared_ptr<SecretBackend> secretServiceBackend();

} // namespace kestrion
