/*
 * Keeps pairing keys, names and kinds in three maps under one mutex, each indexed by screen id.
 * Both store() forms end in the one that takes a name, which writes the key and the name together.
 * Preset answers can replace the outcome of a store, add or presence call, and counters tell how
 * often add and update were called.
 */
#pragma once

#include "kit/PairingStore.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrion::test {

// Keys in memory with their names and kinds, like the keychain store; writes
// can be made to fail with a chosen status.
class NamedStore final : public PairingStore {
public:
    using PairingStore::store;

    std::optional<Key> key(const std::string& id) override {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(id);
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }
    // Stores an empty name, so using this form on a known id also wipes the name it had.
    std::int32_t store(const Key& key, const std::string& id) override { return store(key, id, std::string()); }
    std::int32_t store(const Key& key, const std::string& id, const std::string& name) override {
        std::lock_guard lock(mutex_);
        // Checked before either map is touched, so a refused write leaves the old key and name in
        // place.
        if (failWrites) return *failWrites;
        keys_[id] = key;
        names_[id] = name;
        return success;
    }
    // Answers success for an unknown id too, and does not look at failWrites.
    std::int32_t removeKey(const std::string& id) override {
        std::lock_guard lock(mutex_);
        keys_.erase(id);
        names_.erase(id);
        kinds_.erase(id);
        return success;
    }
    std::map<std::string, Key> allKeys() override {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    std::map<std::string, std::string> names() override {
        std::lock_guard lock(mutex_);
        return names_;
    }
    KeyPresence presence(const std::string& id) override {
        if (presenceAnswer) return *presenceAnswer;
        // Called without holding mutex_: the base class may come back through key() or store(),
        // and a std::mutex must not be locked twice by the same thread.
        return PairingStore::presence(id);
    }
    std::int32_t add(const Key& key, const std::string& id, const std::string& name) override {
        // Counts calls, not keys stored: an add cut short by addAnswer is counted as well.
        ++adds;
        if (addAnswer) return *addAnswer;
        return PairingStore::add(key, id, name);
    }
    std::int32_t update(const Key& key, const std::string& id, const std::string& name) override {
        ++updates;
        return PairingStore::update(key, id, name);
    }
    // Accepts an id that has no key, so kinds() can list ids missing from allKeys().
    void setKind(DeviceType kind, const std::string& id) override {
        std::lock_guard lock(mutex_);
        kinds_[id] = kind;
    }
    std::map<std::string, DeviceType> kinds() override {
        std::lock_guard lock(mutex_);
        return kinds_;
    }

    // When set, every write answers this status and stores nothing.
    std::optional<std::int32_t> failWrites;
    std::optional<std::int32_t> addAnswer;
    std::optional<KeyPresence> presenceAnswer;
    int adds = 0;
    int updates = 0;

private:
    std::mutex mutex_;
    std::map<std::string, Key> keys_;
    std::map<std::string, std::string> names_;
    std::map<std::string, DeviceType> kinds_;
};

} // namespace kestrion::test
