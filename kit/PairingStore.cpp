#include "kit/PairingStore.h"

#include "platform/text/CanonicalText.h"

#include <algorithm>

namespace kestrion {

std::int32_t PairingStore::store(const Key& key, const std::string& id, const std::string&) { return store(key, id); }

std::map<std::string, std::string> PairingStore::names() { return {}; }

KeyPresence PairingStore::presence(const std::string& id) {
    // A read that failed also gives nothing, so it counts as absent.
    return key(id) ? KeyPresence::present() : KeyPresence::absent();
}

std::int32_t PairingStore::add(const Key& key, const std::string& id, const std::string& name) {
    if (this->key(id)) return duplicateItem;
    return store(key, id, name);
}

std::vector<KnownPeer> PairingStore::knownPeers() {
    const auto keys = allKeys();
    const auto storedNames = names();
    const auto storedKinds = kinds();
    std::vector<KnownPeer> peers;
    peers.reserve(keys.size());
    for (const auto& [id, key] : keys) {
        // The keys decide who is listed: a key without a name keeps an empty one, and a name
        // without a key is left out.
        KnownPeer peer{id, {}, std::nullopt};
        if (auto name = storedNames.find(id); name != storedNames.end()) peer.name = name->second;
        if (auto kind = storedKinds.find(id); kind != storedKinds.end()) peer.kind = kind->second;
        peers.push_back(std::move(peer));
    }
    sortPeers(peers);
    return peers;
}

std::int32_t PairingStore::update(const Key& key, const std::string& id, const std::string& name) {
    return store(key, id, name);
}

PairingStore::Saved PairingStore::addOrReplace(const Key& key, const std::string& id, const std::string& name) {
    const KeyPresence found = presence(id);
    switch (found.value) {
    case KeyPresence::Case::absent: {
        const std::int32_t status = add(key, id, name);
        if (status == duplicateItem) return {update(key, id, name), true};
        return {status, false};
    }
    case KeyPresence::Case::present: return {update(key, id, name), true};
    case KeyPresence::Case::unreadable: return {found.status != success ? found.status : ioError, false};
    }
    return {ioError, false};
}

void PairingStore::setKind(DeviceType, const std::string&) {}

std::map<std::string, DeviceType> PairingStore::kinds() { return {}; }

void PairingStore::sortPeers(std::vector<KnownPeer>& peers) {
    struct Keyed {
        std::string name, id;
        KnownPeer peer;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(peers.size());
    for (auto& peer : peers) {
        keyed.push_back(
            {unicode::canonicalComposition(peer.name), unicode::canonicalComposition(peer.id), std::move(peer)});
    }
    // UTF-8 byte order is scalar order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
    peers.clear();
    for (auto& entry : keyed) peers.push_back(std::move(entry.peer));
}

} // namespace kestrion
