// The add-or-replace rule of a key handed over for a screen, over a store whose
// answers are chosen, and over the memory store.
#include "kit/MemoryPairingStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion {
namespace {

// Answers presence, add and update as told, and notes each write.
class ScriptedStore final : public PairingStore {
public:
    using PairingStore::store;

    // With these defaults a save meets an unknown screen and every write succeeds.
    KeyPresence presenceAnswer = KeyPresence::absent();
    std::int32_t addAnswer = success;
    std::int32_t updateAnswer = success;
    std::vector<std::string> writes;

    std::optional<Key> key(const std::string&) override { return std::nullopt; }
    // No expected list contains "store", so a save that went through this method instead of add or
    // update would fail the comparison.
    std::int32_t store(const Key&, const std::string&) override {
        writes.push_back("store");
        return success;
    }
    std::int32_t removeKey(const std::string&) override { return success; }
    std::map<std::string, Key> allKeys() override { return {}; }
    KeyPresence presence(const std::string&) override { return presenceAnswer; }
    std::int32_t add(const Key&, const std::string&, const std::string&) override {
        writes.push_back("add");
        return addAnswer;
    }
    std::int32_t update(const Key&, const std::string&, const std::string&) override {
        writes.push_back("update");
        return updateAnswer;
    }
};

struct Case {
    const char* name;
    KeyPresence presence;
    std::int32_t addAnswer;
    std::int32_t updateAnswer;
    PairingStore::Saved expected;
    // Compared in order, so the list also proves that add was tried before update and that nothing
    // was written twice.
    std::vector<std::string> writes;
};

class AddOrReplace : public ::testing::TestWithParam<Case> {};

TEST_P(AddOrReplace, WritesAndAnswersAsTheStoreAllows) {
    const Case& c = GetParam();
    ScriptedStore store;
    store.presenceAnswer = c.presence;
    store.addAnswer = c.addAnswer;
    store.updateAnswer = c.updateAnswer;
    // The scripted store ignores the key and both strings; only the answers set above steer the
    // result.
    EXPECT_EQ(store.addOrReplace(PairingStore::Key(32, 7), "screen", "iPad"), c.expected);
    EXPECT_EQ(store.writes, c.writes);
}

constexpr std::int32_t ok = PairingStore::success;
constexpr std::int32_t duplicate = PairingStore::duplicateItem;
constexpr std::int32_t locked = PairingStore::interactionNotAllowed;

// The expected pair is the status and whether the key was a replacement; the flag stays true when
// the update fails. For "keyFoundOnAddIsReplaced", presence says absent, add answers duplicate,
// update then succeeds, giving {ok, true}. An unreadable store must not be written to and its
// status is passed on, except that a success status becomes ioError, so that the caller never
// takes an unsaved key for a saved one. The case names become test names, so they must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddOrReplace,
    ::testing::Values(
        Case{"newScreenIsAdded", KeyPresence::absent(), ok, ok, {ok, false}, {"add"}},
        Case{"addFailureIsKept", KeyPresence::absent(), locked, ok, {locked, false}, {"add"}},
        Case{"keyFoundOnAddIsReplaced", KeyPresence::absent(), duplicate, ok, {ok, true}, {"add", "update"}},
        Case{"replaceAfterAddFailing", KeyPresence::absent(), duplicate, locked, {locked, true}, {"add", "update"}},
        Case{"knownScreenIsReplaced", KeyPresence::present(), ok, ok, {ok, true}, {"update"}},
        Case{"updateFailureIsKept", KeyPresence::present(), ok, locked, {locked, true}, {"update"}},
        Case{"unreadableStoreWritesNothing",
             KeyPresence::unreadable(PairingStore::notAvailable),
             ok,
             ok,
             {PairingStore::notAvailable, false},
             {}},
        Case{"unreadableWithoutStatusIsNoSuccess",
             KeyPresence::unreadable(ok),
             ok,
             ok,
             {PairingStore::ioError, false},
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Here a real store decides presence: the same call adds first and replaces next, and one entry
// must remain, holding the second key.
TEST(AddOrReplaceInMemory, TheSecondKeyReplacesTheFirst) {
    MemoryPairingStore store;
    EXPECT_EQ(store.addOrReplace(PairingStore::Key(32, 1), "screen", "iPad"), (PairingStore::Saved{0, false}));
    EXPECT_EQ(store.addOrReplace(PairingStore::Key(32, 2), "screen", "iPad"), (PairingStore::Saved{0, true}));
    EXPECT_EQ(store.key("screen"), PairingStore::Key(32, 2));
    EXPECT_EQ(store.allKeys().size(), 1u);
}

} // namespace
} // namespace kestrion
