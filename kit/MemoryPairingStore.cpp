/*
 * Guards one map with one mutex, held for the whole of each operation; the readers return copies,
 * so a result stays valid after the lock is released.
 */
#include "kit/MemoryPairingStore.h"

namespace kestrion {

std::optional<PairingStore::Key> MemoryPairingStore::key(const std::string& id) {
    std::lock_guard guard(lock_);
    auto found = keys_.find(id);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

std::int32_t MemoryPairingStore::store(const Key& key, const std::string& id) {
    std::lock_guard guard(lock_);
    // A key already held under this id is replaced.
    keys_[id] = key;
    return success;
}

std::int32_t MemoryPairingStore::removeKey(const std::string& id) {
    std::lock_guard guard(lock_);
    keys_.erase(id);
    return success;
}

std::map<std::string, PairingStore::Key> MemoryPairingStore::allKeys() {
    std::lock_guard guard(lock_);
    return keys_;
}

} // namespace kestrion
