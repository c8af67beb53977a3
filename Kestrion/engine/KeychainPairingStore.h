#pragma once

#include "kit/PairingStore.h"
#include "platform/keychain/SecretBackend.h"

#include <memory>

#include <string>

namespace kestrion {

// Pairing keys as items of the user's default Secret Service collection
// (libsecret): attributes service and account (the screen id), the key as the
// secret, the screen's name as the label and its device kind as the attribute
// "description". A locked collection is never unlocked from here: the call
// answers at once with interactionNotAllowed. Without a Secret Service every
// call answers notAvailable; there is no other place keys could go.
class KeychainPairingStore final : public PairingStore {
public:
    static constexpr const char* defaultService = "com.quillhaven.kestrion.pairing";
    static constexpr std::size_t maximumLabelCharacters = 64;
    // The Secret Service has no default collection to keep keys in.
    static constexpr std::int32_t noDefaultCollection = secretStatus::noDefaultCollection;

    explicit KeychainPairingStore(std::string service = defaultService);
    // Over another place for the items (a fake, in tests).
    KeychainPairingStore(std::string service, std::shared_ptr<SecretBackend> backend);

    const std::string& service() const { return service_; }

    std::optional<Key> key(const std::string& id) override;
    std::int32_t store(const Key& key, const std::string& id) override;
    std::int32_t removeKey(const std::string& id) override;
    std::map<std::string, Key> allKeys() override;
    // Replaces any key of the id. The new item is written before the old one
    // goes, so a failure leaves the old key in place, never no key.
    std::int32_t store(const Key& key, const std::string& id, const std::string& name) override;
    std::map<std::string, std::string> names() override;
    KeyPresence presence(const std::string& id) override;
    std::int32_t add(const Key& key, const std::string& id, const std::string& name) override;
    std::vector<KnownPeer> knownPeers() override;
    std::int32_t update(const Key& key, const std::string& id, const std::string& name) override;
    void setKind(DeviceType kind, const std::string& id) override;
    std::map<std::string, DeviceType> kinds() override;

    // Deletes every item of the service; none at all counts as success.
    std::int32_t removeAll();

private:
    SecretAttributes query(const std::string* id = nullptr) const;

    std::string service_;
    std::shared_ptr<SecretBackend> backend_;
};

} // namespace kestrion
