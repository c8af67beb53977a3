#pragma once

#include "kit/DeviceType.h"
#include "kit/KeyPresence.h"
#include "kit/KnownPeer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The pairing keys of this computer, one per screen id. Writing operations
// answer a status (0 success, or one of the codes below); reading operations
// turn every failure into nothing or an empty result.
class PairingStore {
public:
    using Key = std::vector<std::uint8_t>;

    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t duplicateItem = -25299;
    // No key service answers.
    static constexpr std::int32_t notAvailable = -25291;
    // The keys are locked and asking the person to unlock them is not allowed.
    static constexpr std::int32_t interactionNotAllowed = -25308;
    // Any other failure of the key service.
    static constexpr std::int32_t ioError = -36;

    virtual ~PairingStore() = default;

    virtual std::optional<Key> key(const std::string& id) = 0;
    virtual std::int32_t store(const Key& key, const std::string& id) = 0;
    virtual std::int32_t removeKey(const std::string& id) = 0;
    virtual std::map<std::string, Key> allKeys() = 0;

    // The rest has a default for a store without names or kinds of its own.
    virtual std::int32_t store(const Key& key, const std::string& id, const std::string& name);
    virtual std::map<std::string, std::string> names();
    virtual KeyPresence presence(const std::string& id);
    // duplicateItem, and nothing written, when a key exists.
    virtual std::int32_t add(const Key& key, const std::string& id, const std::string& name);
    // Sorted by name, then id.
    virtual std::vector<KnownPeer> knownPeers();
    virtual std::int32_t update(const Key& key, const std::string& id, const std::string& name);
    virtual void setKind(DeviceType kind, const std::string& id);
    virtual std::map<std::string, DeviceType> kinds();

    struct Saved {
        std::int32_t status = success;
        bool replaced = false; // an existing key was overwritten
        bool operator==(const Saved&) const = default;
    };
    // A key handed over for a screen: added when none is known, replaced when
    // one is (or when adding finds one after all). An unreadable store writes
    // nothing and answers its status, never success.
    Saved addOrReplace(const Key& key, const std::string& id, const std::string& name);

    // By name, then by id, comparing canonically composed (NFC) texts scalar by
    // scalar: upper-case ASCII before lower-case, an empty name first.
    static void sortPeers(std::vector<KnownPeer>& peers);
};

} // namespace kestrion
