#include "Kestrion/engine/KeychainPairingStore.h"

#include "platform/text/UnicodeText.h"

#include <algorithm>

namespace kestrion {

namespace {

constexpr const char* serviceAttribute = "service";
constexpr const char* accountAttribute = "account";
constexpr const char* descriptionAttribute = "description";

const std::string* attribute(const SecretRecord& record, const char* name) {
    auto found = record.attributes.find(name);
    return found == record.attributes.end() ? nullptr : &found->second;
}

// The newest item of an id, should an interrupted replacement have left two.
const SecretRecord* newest(const std::vector<SecretRecord>& items) {
    // For creation times 10, 30 and 20 this picks the item with 30. An empty list gives end(),
    // which must not be dereferenced and becomes null.
    auto found = std::max_element(items.begin(), items.end(),
                                  [](const SecretRecord& a, const SecretRecord& b) { return a.created < b.created; });
    return found == items.end() ? nullptr : &*found;
}

std::string labelFor(const std::string& name) {
    return unicode::firstCharacters(name, KeychainPairingStore::maximumLabelCharacters);
}

// The key service's statuses are handed on as the store's own.
static_assert(secretStatus::success == PairingStore::success);
static_assert(secretStatus::itemNotFound == PairingStore::itemNotFound);
static_assert(secretStatus::notAvailable == PairingStore::notAvailable);
static_assert(secretStatus::interactionNotAllowed == PairingStore::interactionNotAllowed);
static_assert(secretStatus::ioError == PairingStore::ioError);

// A missing item is no failure here: a search that finds nothing, or a delete of something already
// gone, has reached the wanted state.
bool failed(std::int32_t status) { return status != PairingStore::success && status != PairingStore::itemNotFound; }

} // namespace

KeychainPairingStore::KeychainPairingStore(std::string service)
    : KeychainPairingStore(std::move(service), secretServiceBackend()) {}

KeychainPairingStore::KeychainPairingStore(std::string service, std::shared_ptr<SecretBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

// A null id leaves only the service, so the search matches all of its items. store() and add()
// also give the result to the new item as its attributes, which is why later searches find it.
SecretAttributes KeychainPairingStore::query(const std::string* id) const {
    SecretAttributes attributes{{serviceAttribute, service_}};
    if (id) attributes[accountAttribute] = *id;
    return attributes;
}

// Gives nullopt alike for no connection, a failed search and no item; presence() is the call that
// tells these apart.
std::optional<PairingStore::Key> KeychainPairingStore::key(const std::string& id) {
    auto [status, connection] = backend_->connect();
    if (status != success) return std::nullopt;
    auto found = connection->search(query(&id), true);
    if (found.status != success) return std::nullopt;
    const auto* item = newest(found.items);
    if (!item) return std::nullopt;
    return item->secret;
}

std::int32_t KeychainPairingStore::store(const Key& key, const std::string& id) { return store(key, id, {}); }

std::int32_t KeychainPairingStore::removeKey(const std::string& id) {
    auto [status, connection] = backend_->connect();
    if (status != success) return status;
    auto found = connection->search(query(&id), false);
    if (failed(found.status)) return found.status;
    // Goes through all matches, since a duplicate left behind would keep the id paired. The first
    // real failure ends the loop, and items already deleted stay deleted.
    for (const auto& item : found.items) {
        auto removed = connection->remove(item.handle);
        if (failed(removed)) return removed;
    }
    return success;
}

std::map<std::string, PairingStore::Key> KeychainPairingStore::allKeys() {
    auto [status, connection] = backend_->connect();
    if (status != success) return {};
    auto found = connection->search(query(), true);
    if (found.status != success) return {};
    std::map<std::string, Key> keys;
    std::map<std::string, std::uint64_t> created;
    for (const auto& item : found.items) {
        const auto* account = attribute(item, accountAttribute);
        // Tested before the times are compared, so an item without a secret cannot displace an
        // older one that has it.
        if (!account || !item.secret) continue;
        // Search order does not decide between different times: 10 then 20 overwrites, while 20
        // then 10 skips the second because 20 > 10. Both maps are written together, so the time
        // belongs to the key held.
        if (auto seen = created.find(*account); seen != created.end() && seen->second > item.created) continue;
        created[*account] = item.created;
        keys[*account] = *item.secret;
    }
    return keys;
}

std::int32_t KeychainPairingStore::store(const Key& key, const std::string& id, const std::string& name) {
    auto [status, connection] = backend_->connect();
    if (status != success) return status;
    // Taken before create(), so the list holds only old handles and the loop below cannot delete
    // the item just written.
    auto old = connection->search(query(&id), false);
    if (failed(old.status)) return old.status;
    // The new item goes in before the old one goes out: a failed write leaves
    // the old key, never no key.
    auto [created, handle] = connection->create(query(&id), labelFor(name), key);
    if (created != success) return created;
    for (const auto& item : old.items) {
        auto removed = connection->remove(item.handle);
        if (failed(removed)) {
            // Back to the old item alone, as a failed delete before the add leaves it.
            connection->remove(handle);
            return removed;
        }
    }
    return success;
}

std::map<std::string, std::string> KeychainPairingStore::names() {
    std::map<std::string, std::string> names;
    for (const auto& peer : knownPeers()) {
        if (!peer.name.empty()) names[peer.id] = peer.name;
    }
    return names;
}

// Separates "no key" from "cannot tell": a failed connection or search gives unreadable with its
// status, so a caller need not take it for a lost pairing.
KeyPresence KeychainPairingStore::presence(const std::string& id) {
    auto [status, connection] = backend_->connect();
    if (status != success) return KeyPresence::unreadable(status);
    auto found = connection->search(query(&id), false);
    if (found.status == itemNotFound) return KeyPresence::absent();
    if (found.status != success) return KeyPresence::unreadable(found.status);
    return found.items.empty() ? KeyPresence::absent() : KeyPresence::present();
}

std::int32_t KeychainPairingStore::add(const Key& key, const std::string& id, const std::string& name) {
    auto [status, connection] = backend_->connect();
    if (status != success) return status;
    auto found = connection->search(query(&id), false);
    if (failed(found.status)) return found.status;
    if (!found.items.empty()) return duplicateItem;
    return connection->create(query(&id), labelFor(name), key).first;
}

std::vector<KnownPeer> KeychainPairingStore::knownPeers() {
    auto [status, connection] = backend_->connect();
    if (status != success) return {};
    auto found = connection->search(query(), false);
    if (found.status != success) return {};
    // A failed rollback may leave two items of one screen: the newest speaks for it, as in key().
    std::map<std::string, const SecretRecord*> byAccount;
    for (const auto& item : found.items) {
        const auto* account = attribute(item, accountAttribute);
        if (!account) continue;
        auto [at, added] = byAccount.emplace(*account, &item);
        if (!added && at->second->created < item.created) at->second = &item;
    }
    std::vector<KnownPeer> peers;
    for (const auto& [account, item] : byAccount) {
        KnownPeer peer{account, item->label, std::nullopt};
        if (const auto* description = attribute(*item, descriptionAttribute))
            peer.kind = deviceTypeFromRaw(*description);
        peers.push_back(std::move(peer));
    }
    sortPeers(peers);
    return peers;
}

// Writes into the existing items instead of replacing them and does not touch their attributes;
// store() would create an item without a description. An empty name keeps the current label.
std::int32_t KeychainPairingStore::update(const Key& key, const std::string& id, const std::string& name) {
    {
        auto [status, connection] = backend_->connect();
        if (status != success) return status;
        auto found = connection->search(query(&id), false);
        if (failed(found.status)) return found.status;
        if (!found.items.empty()) {
            // If two items were left, both get the new key, so it does not matter which one
            // readers pick as newest.
            for (const auto& item : found.items) {
                auto written = connection->setSecret(item.handle, key);
                if (written != success) return written;
                if (!name.empty()) {
                    written = connection->setLabel(item.handle, labelFor(name));
                    if (written != success) return written;
                }
            }
            return success;
        }
    }
    // Reached only when nothing was found. The block above has ended, so its connection is out of
    // scope before store() makes its own.
    return store(key, id, name);
}

void KeychainPairingStore::setKind(DeviceType kind, const std::string& id) {
    auto [status, connection] = backend_->connect();
    if (status != success) return;
    auto found = connection->search(query(&id), false);
    if (found.status != success) return;
    for (const auto& item : found.items) {
        // Starts from a copy of the current attributes because the whole map is handed over:
        // service and account must stay in it for query() to match the item again.
        auto attributes = item.attributes;
        attributes[descriptionAttribute] = std::string(rawValue(kind));
        connection->setAttributes(item.handle, attributes);
    }
}

std::map<std::string, DeviceType> KeychainPairingStore::kinds() {
    std::map<std::string, DeviceType> kinds;
    for (const auto& peer : knownPeers()) {
        if (peer.kind) {
            kinds[peer.id] = *peer.kind;
        } else {
            kinds.erase(peer.id);
        }
    }
    return kinds;
}

std::int32_t KeychainPairingStore::removeAll() {
    auto [status, connection] = backend_->connect();
    if (status != success) return status;
    // Without an id the search is bounded by the service alone, so items of other services are not
    // touched.
    auto found = connection->search(query(), false);
    if (failed(found.status)) return found.status;
    for (const auto& item : found.items) {
        auto removed = connection->remove(item.handle);
        if (failed(removed)) return removed;
    }
    return success;
}

} // namespace kestrion
