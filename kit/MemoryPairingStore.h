#pragma once

#include "kit/PairingStore.h"

#include <mutex>

namespace kestrion {

// Keys in memory only, without names or kinds; for tests and tools.
class MemoryPairingStore final : public PairingStore {
public:
    using PairingStore::store;

    MemoryPairingStore() = default;

    std::optional<Key> key(const std::string& id) override;
    std::int32_t store(const Key& key, const std::string& id) override;
    // Answers 0 whether or not a key existed.
    std::int32_t removeKey(const std::string& id) override;
    std::map<std::string, Key> allKeys() override;

private:
    std::mutex lock_;
    std::map<std::string, Key> keys_;
};

} // namespace kestrion
