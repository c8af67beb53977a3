/*
 * Runs one set of behaviour tests against two PairingStore implementations, in memory and in the
 * keychain, so that both keep the same contract. SetUp builds the store for the current form, and
 * FOR_EACH_FORM must open each parameterised body: for the keychain it moves the body to a child
 * process with its own keyring, then checks that a store exists. Where the forms differ, in names
 * and kinds, keepsNames() selects the expectation. The last test needs no store and checks the
 * sorting of peers directly.
 */
#include "kit/MemoryPairingStore.h"
#include "Kestrion/engine/KeychainPairingStore.h"
#include "engine/keychain/support/PrivateKeyring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

enum class Form { memory, keychain };

// The fill byte marks which call wrote a key, so a later read shows whether it was replaced.
PairingStore::Key keyOf(std::uint8_t fill) { return PairingStore::Key(32, fill); }

// Counts whole pieces, not bytes: repeat("é", 70) is 70 characters but more than 70 bytes in
// UTF-8. A count of zero or less gives an empty text.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// One table of behaviours for both forms; the memory form keeps no names or
// kinds, so those expectations depend on the form.
class PairingStoreTest : public ::testing::TestWithParam<Form> {
protected:
    // Runs before the test body, so also in the parent process of a keychain test. There no store
    // is built and the pointer stays null; the child, where insidePrivateKeyring() is true, builds
    // the real one.
    void SetUp() override {
        if (GetParam() == Form::memory) {
            store = std::make_unique<MemoryPairingStore>();
        } else if (testing::insidePrivateKeyring()) {
            store = std::make_unique<KeychainPairingStore>();
        }
    }
    bool keepsNames() const { return GetParam() == Form::keychain; }

    // Null in the parent of a keychain test, so a body must not touch it before FOR_EACH_FORM()
    // has returned or passed.
    std::unique_ptr<PairingStore> store;
};

// The keychain form's body runs in a child with a keyring of its own.
#define FOR_EACH_FORM()                                                                                                \
    do {                                                                                                               \
        if (GetParam() == Form::keychain) KESTRION_IN_PRIVATE_KEYRING();                                               \
        ASSERT_TRUE(store);                                                                                            \
    } while (false)

TEST_P(PairingStoreTest, NameIsCutTo64Characters) {
    FOR_EACH_FORM();
    // 70 characters exceed the limit by six. As each takes several bytes, a cut at 64 bytes would
    // leave fewer than the 64 characters expected below.
    const auto name = repeat("é", 70);
    ASSERT_EQ(store->store(keyOf(1), "screen", name), 0);
    EXPECT_EQ(store->key("screen"), keyOf(1));
    const auto expected = keepsNames() ? repeat("é", 64) : std::string();
    if (keepsNames()) {
        EXPECT_EQ(store->names(), (std::map<std::string, std::string>{{"screen", expected}}));
    } else {
        EXPECT_THAT(store->names(), IsEmpty());
    }
    // The peer is listed in both forms; the memory form gives it an empty name.
    EXPECT_THAT(store->knownPeers(), ElementsAre(KnownPeer{"screen", expected, std::nullopt}));
}

TEST_P(PairingStoreTest, StoreWithoutNameWritesNoLabel) {
    FOR_EACH_FORM();
    ASSERT_EQ(store->store(keyOf(2), "quiet"), 0);
    // A key without a name is left out of names() but still appears in knownPeers() with an empty
    // name, so names() cannot serve as a list of the stored keys.
    EXPECT_FALSE(store->names().contains("quiet"));
    EXPECT_THAT(store->knownPeers(), ElementsAre(KnownPeer{"quiet", "", std::nullopt}));
    EXPECT_EQ(store->presence("quiet"), KeyPresence::present());
}

TEST_P(PairingStoreTest, StoringAgainReplacesEverything) {
    FOR_EACH_FORM();
    ASSERT_EQ(store->store(keyOf(1), "screen", "Salon"), 0);
    store->setKind(DeviceType::ipad, "screen");
    // No name is passed this time: "Salon" and the ipad kind must both go, not carry over to the
    // new key.
    ASSERT_EQ(store->store(keyOf(2), "screen"), 0);
    EXPECT_EQ(store->key("screen"), keyOf(2));
    EXPECT_EQ(store->allKeys(), (std::map<std::string, PairingStore::Key>{{"screen", keyOf(2)}}));
    // The end state of a delete and a fresh add: no label, no kind.
    EXPECT_THAT(store->knownPeers(), ElementsAre(KnownPeer{"screen", "", std::nullopt}));
    EXPECT_THAT(store->kinds(), IsEmpty());
}

TEST_P(PairingStoreTest, AddNeverOverwrites) {
    FOR_EACH_FORM();
    ASSERT_EQ(store->add(keyOf(1), "screen", "First"), 0);
    // The refused add must leave the item whole: the checks below find the first key, a single
    // peer and the first name.
    EXPECT_EQ(store->add(keyOf(2), "screen", "Second"), PairingStore::duplicateItem);
    EXPECT_EQ(store->key("screen"), keyOf(1));
    EXPECT_EQ(store->knownPeers().size(), 1u);
    if (keepsNames()) {
        EXPECT_EQ(store->names().at("screen"), "First");
    }
}

TEST_P(PairingStoreTest, UpdateStoresAMissingKeyAndKeepsWhatItDoesNotSet) {
    FOR_EACH_FORM();
    // With no key under this id, update behaves as an add and returns 0.
    EXPECT_EQ(store->update(keyOf(3), "new", "Bureau"), 0);
    EXPECT_EQ(store->key("new"), keyOf(3));

    store->setKind(DeviceType::iphone, "new");
    // An empty name means "leave it as it is" here, so "Bureau" and the iphone kind survive while
    // the key changes. With store() the same empty name would clear the label.
    EXPECT_EQ(store->update(keyOf(4), "new", ""), 0);
    EXPECT_EQ(store->key("new"), keyOf(4));
    const auto peers = store->knownPeers();
    ASSERT_EQ(peers.size(), 1u);
    if (keepsNames()) {
        EXPECT_EQ(peers[0], (KnownPeer{"new", "Bureau", DeviceType::iphone}));
    } else {
        EXPECT_EQ(peers[0], (KnownPeer{"new", "", std::nullopt}));
    }
}

TEST_P(PairingStoreTest, RemovingIsSuccessEvenWithoutAKey) {
    FOR_EACH_FORM();
    // Removing an id that was never stored returns 0, so callers need not check for the key first.
    EXPECT_EQ(store->removeKey("nobody"), 0);
    EXPECT_EQ(store->presence("nobody"), KeyPresence::absent());
    ASSERT_EQ(store->store(keyOf(5), "screen", "Name"), 0);
    EXPECT_EQ(store->removeKey("screen"), 0);
    EXPECT_FALSE(store->key("screen"));
    EXPECT_EQ(store->presence("screen"), KeyPresence::absent());
    EXPECT_THAT(store->knownPeers(), IsEmpty());
    EXPECT_THAT(store->allKeys(), IsEmpty());
}

TEST_P(PairingStoreTest, KindNeedsAnExistingKey) {
    FOR_EACH_FORM();
    // Setting a kind must not create an item: an entry made here would be a peer without a key.
    store->setKind(DeviceType::ipad, "ghost");
    EXPECT_THAT(store->knownPeers(), IsEmpty());
    EXPECT_FALSE(store->key("ghost"));

    ASSERT_EQ(store->store(keyOf(6), "screen"), 0);
    // The keychain form records the kind beside the key, while the memory form drops it without an
    // error.
    store->setKind(DeviceType::mac, "screen");
    if (keepsNames()) {
        EXPECT_THAT(store->knownPeers(), ElementsAre(KnownPeer{"screen", "", DeviceType::mac}));
        EXPECT_EQ(store->kinds(), (std::map<std::string, DeviceType>{{"screen", DeviceType::mac}}));
    } else {
        EXPECT_THAT(store->knownPeers(), ElementsAre(KnownPeer{"screen", "", std::nullopt}));
        EXPECT_THAT(store->kinds(), IsEmpty());
    }
    EXPECT_EQ(store->key("screen"), keyOf(6));
}

TEST_P(PairingStoreTest, PeersComeSortedByNameThenId) {
    FOR_EACH_FORM();
    // Ids and names are stored out of order, with two equal names, two that differ by case and an
    // empty one, so insertion order cannot pass for a sort.
    const std::pair<const char*, const char*> stored[] = {{"3", "b"},    {"1", "A"},    {"2", "a"},
                                                          {"5", "same"}, {"4", "same"}, {"6", ""}};
    for (const auto& [id, name] : stored) ASSERT_EQ(store->store(keyOf(7), id, name), 0);
    std::vector<std::string> order;
    for (const auto& peer : store->knownPeers()) order.push_back(peer.id);
    if (keepsNames()) {
        // The empty name comes first, then "A", "a", "b"; the two peers called "same" are ordered
        // by id, 4 before 5.
        EXPECT_THAT(order, ElementsAre("6", "1", "2", "3", "4", "5"));
    } else {
        // Without names all six tie, so the ids alone decide.
        EXPECT_THAT(order, ElementsAre("1", "2", "3", "4", "5", "6"));
    }
}

// The lambda gives the instances readable suffixes, "memory" and "keychain", in place of indexes.
INSTANTIATE_TEST_SUITE_P(Forms, PairingStoreTest, ::testing::Values(Form::memory, Form::keychain),
                         [](const auto& info) { return info.param == Form::memory ? "memory" : "keychain"; });

TEST(PairingStoreSort, ComparesCanonicalTexts) {
    // "é" composed and decomposed are one name; ids break the tie.
    std::vector<KnownPeer> peers = {{"b", "e\xCC\x81", std::nullopt},
                                    {"a", "\xC3\xA9", std::nullopt},
                                    {"c", "Z", std::nullopt},
                                    {"d", "f", std::nullopt}};
    PairingStore::sortPeers(peers);
    std::vector<std::string> order;
    for (const auto& peer : peers) order.push_back(peer.id);
    // "Z" (U+005A) precedes "f" (U+0066), which precedes the composed "é" (U+00E9). Compared by
    // its raw code points, the decomposed form of "b" starts with "e" (U+0065) and would land
    // before "f"; being equal to the composed one, it follows "a" by id.
    EXPECT_THAT(order, ElementsAre("c", "d", "a", "b"));
}

} // namespace
} // namespace kestrion
