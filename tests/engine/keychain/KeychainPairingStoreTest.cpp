/*
 * Checks what KeychainPairingStore answers and what it leaves stored when the secret service
 * fails, is locked or cannot be reached. The replace tests hand the store a FakeSecretBackend, set
 * its fault hook to make chosen operations fail, then clear the hook and read back both the
 * store's answers and the raw items. The other tests let the store use its default backend: one
 * points the session bus at nothing, and two run their bodies in a child process with a private
 * keyring. Across them, calls with a status report the backend's error, while listings come back
 * empty.
 */
#include "Kestrion/engine/KeychainPairingStore.h"
#include "engine/keychain/support/FakeSecretBackend.h"
#include "engine/keychain/support/PrivateKeyring.h"

#include <libsecret/secret.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace kestrion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keys of one repeated byte: comparing a whole key with keyOf(1) or keyOf(2) tells which store
// call wrote it.
PairingStore::Key keyOf(std::uint8_t fill) { return PairingStore::Key(32, fill); }

// Replacing a key: whatever fails, the id keeps a key, and the answers are
// those of deleting the old item and adding a new one.
TEST(KeychainReplace, FailuresLeaveTheOldKey) {
    struct Case {
        const char* name;
        // Compared with the operation name given to the fault hook; nullptr lets each operation
        // through.
        const char* failing; // the operation that fails, or nothing
        std::int32_t expected;
        // The fill byte handed to keyOf: 1 means the old key survived, 2 that the new one took its
        // place.
        std::uint8_t keyAfter;
        const char* labelAfter;
    };
    const Case cases[] = {
        {"replaced", nullptr, 0, 2, ""},
        {"the new item cannot be written", "create", -61, 1, "Old"},
        {"the old item cannot be deleted", "remove", -61, 1, "Old"},
        {"the service cannot search", "search", -61, 1, "Old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<testing::FakeSecretBackend>();
        KeychainPairingStore store("svc", backend);
        ASSERT_EQ(store.store(keyOf(1), "screen", "Old"), 0);
        // Gives the old item a "description" attribute. The second store call sets no kind, so
        // this attribute later tells the old item from a new one.
        store.setKind(DeviceType::ipad, "screen");
        // The map holds one item here, so begin() is the old one. The handle is copied because a
        // successful replacement erases that entry.
        const auto oldHandle = backend->items.begin()->first;
        // Only the old item resists deletion; taking back the new one works.
        backend->fault = [&](const std::string& operation, const std::string& handle) {
            // For "remove" the handle must match too. In the third case deleting the old item
            // gives -61, but deleting the newly created one gives 0, so the rollback can finish
            // and one item remains.
            bool hit = c.failing && operation == c.failing && (operation != "remove" || handle == oldHandle);
            return hit ? -61 : 0;
        };
        EXPECT_EQ(store.store(keyOf(2), "screen", ""), c.expected);
        // The hook must be off before the reads below, or the search fault of the last case would
        // still be active while the outcome is checked.
        backend->fault = nullptr;

        EXPECT_EQ(store.key("screen"), keyOf(c.keyAfter));
        // One item exactly: a failure neither loses the screen nor leaves a second copy of it
        // behind.
        ASSERT_EQ(backend->items.size(), 1u);
        const auto& item = backend->items.begin()->second;
        EXPECT_EQ(item.label, c.labelAfter);
        // Present in the three failing cases, where the old item is kept with its kind, and absent
        // after a real replacement, which starts without one.
        EXPECT_EQ(item.attributes.contains("description"), c.failing != nullptr);
        EXPECT_EQ(item.attributes.at("service"), "svc");
        EXPECT_EQ(item.attributes.at("account"), "screen");
    }
}

// Neither the old item nor the new one can be deleted: two items of the screen
// stay, and every listing still shows the screen once, as its newest item says.
TEST(KeychainReplace, AFailedRollbackStillListsTheScreenOnce) {
    auto backend = std::make_shared<testing::FakeSecretBackend>();
    KeychainPairingStore store("svc", backend);
    ASSERT_EQ(store.store(keyOf(1), "screen", "Old"), 0);
    ASSERT_EQ(store.store(keyOf(3), "other", "Other"), 0);
    // Refuses deletion whatever the handle, so taking back the new item fails as well as deleting
    // the old one.
    backend->fault = [](const std::string& operation, const std::string&) { return operation == "remove" ? -61 : 0; };
    EXPECT_EQ(store.store(keyOf(2), "screen", "New"), -61);
    backend->fault = nullptr;
    // The old and the new item of "screen", plus the one of "other".
    ASSERT_EQ(backend->items.size(), 3u);
    store.setKind(DeviceType::ipad, "screen");

    auto peers = store.knownPeers();
    // Three items give two peers, as both items of "screen" count as one. "New" sorts before
    // "Other", which puts the screen first.
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].id, "screen");
    EXPECT_EQ(peers[0].name, "New");
    EXPECT_EQ(peers[0].kind, DeviceType::ipad);
    EXPECT_EQ(peers[1].id, "other");
    EXPECT_EQ(store.names(), (std::map<std::string, std::string>{{"other", "Other"}, {"screen", "New"}}));
    EXPECT_EQ(store.kinds().size(), 1u);
    EXPECT_EQ(store.key("screen"), keyOf(2));
    EXPECT_EQ(store.allKeys().size(), 2u);
}

// The backend's status reaches the caller unchanged, whether it comes from connecting or from
// searching.
TEST(KeychainReplace, StatusesPassThrough) {
    auto backend = std::make_shared<testing::FakeSecretBackend>();
    KeychainPairingStore store("svc", backend);
    backend->fault = [](const std::string& operation, const std::string&) {
        return operation == "connect" ? PairingStore::interactionNotAllowed : 0;
    };
    EXPECT_EQ(store.store(keyOf(1), "a", "A"), PairingStore::interactionNotAllowed);
    // A failure reads as unreadable with its status, not as absent, so a caller can tell a key it
    // cannot reach from one that does not exist.
    EXPECT_EQ(store.presence("a"), KeyPresence::unreadable(PairingStore::interactionNotAllowed));
    backend->fault = [](const std::string& operation, const std::string&) { return operation == "search" ? -61 : 0; };
    EXPECT_EQ(store.presence("a"), KeyPresence::unreadable(-61));
    EXPECT_EQ(store.removeKey("a"), -61);
    // The list has no room for a status, so a failed search shows as no peers.
    EXPECT_THAT(store.knownPeers(), IsEmpty());
}

TEST(KeychainPairingStore, WithoutSecretServiceEveryCallSaysSo) {
    // This process never reached a session bus before: point it at none.
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrion-no-bus", 1), 0);
    // Built after the variable is set, so that its first connection goes to the address without a
    // bus.
    KeychainPairingStore store;
    const auto key = keyOf(1);
    EXPECT_EQ(store.store(key, "screen", "Name"), PairingStore::notAvailable);
    EXPECT_EQ(store.store(key, "screen"), PairingStore::notAvailable);
    EXPECT_EQ(store.add(key, "screen", "Name"), PairingStore::notAvailable);
    EXPECT_EQ(store.update(key, "screen", "Name"), PairingStore::notAvailable);
    EXPECT_EQ(store.removeKey("screen"), PairingStore::notAvailable);
    EXPECT_EQ(store.removeAll(), PairingStore::notAvailable);
    EXPECT_EQ(store.presence("screen"), KeyPresence::unreadable(PairingStore::notAvailable));
    EXPECT_FALSE(store.key("screen"));
    EXPECT_THAT(store.allKeys(), IsEmpty());
    EXPECT_THAT(store.knownPeers(), IsEmpty());
    EXPECT_THAT(store.names(), IsEmpty());
    EXPECT_THAT(store.kinds(), IsEmpty());
    // Nothing is compared here: the call just has to return when there is no service to reach.
    store.setKind(DeviceType::ipad, "screen");
}

TEST(KeychainPairingStore, ItemsAreGenericPasswordsOfTheService) {
    // In the parent this returns once the child has run the test, or skips when the machine cannot
    // give a keyring. The statements below therefore run in the child.
    KESTRION_IN_PRIVATE_KEYRING();
    KeychainPairingStore store;
    // Both stores use the account "screen", so the service name alone keeps their items apart.
    KeychainPairingStore other("com.example.other");
    ASSERT_EQ(store.store(keyOf(1), "screen", "Salon"), 0);
    ASSERT_EQ(other.store(keyOf(2), "screen", "Elsewhere"), 0);
    EXPECT_EQ(store.key("screen"), keyOf(1));
    EXPECT_EQ(other.key("screen"), keyOf(2));

    auto [status, connection] = secretServiceBackend()->connect();
    ASSERT_EQ(status, 0);
    // Reads the item through the backend instead of the store, to check the label and attributes
    // as they were really written.
    auto found = connection->search({{"service", KeychainPairingStore::defaultService}}, true);
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].attributes.at("account"), "screen");
    EXPECT_EQ(found.items[0].label, "Salon");
    EXPECT_EQ(found.items[0].secret, keyOf(1));

    // A description that names no device kind gives a peer without kind.
    auto attributes = found.items[0].attributes;
    // Changes one entry in a copy of the attributes found, so the service and account are written
    // back with the values the store searches by.
    attributes["description"] = "television";
    ASSERT_EQ(connection->setAttributes(found.items[0].handle, attributes), 0);
    EXPECT_THAT(store.knownPeers(), ElementsAre(KnownPeer{"screen", "Salon", std::nullopt}));
    EXPECT_THAT(store.kinds(), IsEmpty());

    EXPECT_EQ(store.removeAll(), 0);
    // The second call finds nothing left to delete and still counts as success.
    EXPECT_EQ(store.removeAll(), 0);
    EXPECT_THAT(store.allKeys(), IsEmpty());
    EXPECT_EQ(other.key("screen"), keyOf(2));
}

TEST(KeychainPairingStore, LockedCollectionAnswersAtOnce) {
    KESTRION_IN_PRIVATE_KEYRING();
    KeychainPairingStore store;
    ASSERT_EQ(store.store(keyOf(1), "screen", "Salon"), 0);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection);
    // The list borrows the collection without taking a reference, so g_list_free releases just the
    // list and the collection is released on its own below.
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects were locked, hence 1 for the single collection.
    ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    // Unlocking would ask the person: nothing here may wait for that.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(store.presence("screen"), KeyPresence::unreadable(PairingStore::interactionNotAllowed));
    EXPECT_FALSE(store.key("screen"));
    EXPECT_EQ(store.store(keyOf(2), "screen", "Salon"), PairingStore::interactionNotAllowed);
    EXPECT_EQ(store.add(keyOf(2), "other", ""), PairingStore::interactionNotAllowed);
    EXPECT_EQ(store.removeKey("screen"), PairingStore::interactionNotAllowed);
    EXPECT_THAT(store.knownPeers(), IsEmpty());
    // One limit for the six calls above together; a call that waited for an answer to an unlock
    // prompt would run past it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

} // namespace
} // namespace kestrion
