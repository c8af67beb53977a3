/*
 * Plays the part of a secret service with a map in memory, so that chosen operations can be made
 * to fail. Connections from connect() work on the backend's own items, so a change made through
 * one is seen by the others and by the test. Each operation asks the fault hook first and leaves
 * the items alone when it answers non-zero. Connections hold a plain reference, so the backend
 * must outlive them.
 */
#include "engine/keychain/support/FakeSecretBackend.h"

namespace kestrion::testing {

namespace {

class FakeConnection final : public SecretConnection {
public:
    explicit FakeConnection(FakeSecretBackend& backend) : backend_(backend) {}

    // An item matches when it has every queried pair; its other attributes do not count, and an
    // empty query matches everything. Results follow the text order of the handles, so "/item/10"
    // comes before "/item/2".
    Found search(const SecretAttributes& query, bool withSecrets) override {
        if (auto status = failure("search", {})) return {status, {}};
        Found found;
        for (const auto& [handle, record] : backend_.items) {
            bool matches = true;
            for (const auto& [name, value] : query) {
                auto it = record.attributes.find(name);
                matches = matches && it != record.attributes.end() && it->second == value;
            }
            if (!matches) continue;
            auto copy = record;
            // The secret is dropped from the copy; the stored item keeps its own.
            if (!withSecrets) copy.secret.reset();
            found.items.push_back(copy);
        }
        return found;
    }

    std::pair<std::int32_t, std::string> create(const SecretAttributes& attributes, const std::string& label,
                                                const std::vector<std::uint8_t>& secret) override {
        if (auto status = failure("create", {})) return {status, {}};
        auto handle = "/item/" + std::to_string(backend_.nextHandle);
        // The counter grows here and never goes back, so the handle of a removed item is not given
        // out again. A create that the hook fails uses up no number.
        backend_.items[handle] = SecretRecord{handle, attributes, label, secret, backend_.nextHandle++};
        return {0, handle};
    }

    std::int32_t remove(const std::string& handle) override {
        if (auto status = failure("remove", handle)) return status;
        return backend_.items.erase(handle) ? 0 : -25300;
    }

    std::int32_t setSecret(const std::string& handle, const std::vector<std::uint8_t>& secret) override {
        return change("setSecret", handle, [&](SecretRecord& record) { record.secret = secret; });
    }
    std::int32_t setLabel(const std::string& handle, const std::string& label) override {
        return change("setLabel", handle, [&](SecretRecord& record) { record.label = label; });
    }
    std::int32_t setAttributes(const std::string& handle, const SecretAttributes& attributes) override {
        // Replaces the whole attribute set; attributes missing from the new one are lost, not
        // merged.
        return change("setAttributes", handle, [&](SecretRecord& record) { record.attributes = attributes; });
    }

private:
    std::int32_t failure(const std::string& operation, const std::string& handle) {
        // The hook is optional: calling an empty std::function would throw, so no hook counts as
        // success.
        return backend_.fault ? backend_.fault(operation, handle) : 0;
    }
    std::int32_t change(const std::string& operation, const std::string& handle,
                        const std::function<void(SecretRecord&)>& apply) {
        // The hook comes before the lookup, so an injected fault wins over a missing item.
        if (auto status = failure(operation, handle)) return status;
        auto it = backend_.items.find(handle);
        if (it == backend_.items.end()) return -25300;
        apply(it->second);
        return 0;
    }

    FakeSecretBackend& backend_;
};

} // namespace

std::pair<std::int32_t, std::unique_ptr<SecretConnection>> FakeSecretBackend::connect() {
    if (fault) {
        if (auto status = fault("connect", {})) return {status, nullptr};
    }
    return {0, std::make_unique<FakeConnection>(*this)};
}

} // namespace kestrion::testing
