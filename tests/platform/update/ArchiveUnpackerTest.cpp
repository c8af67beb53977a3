/*
 * Feeds archives built in memory to unpackArchive and looks at what reaches the disk. A good
 * archive has to appear under the staging folder with its links and adjusted modes, and a refused
 * one has to leave no staging folder at all. The cases share one staging path in turn, which works
 * because a refusal cleans up after itself and because an existing folder is never unpacked into.
 * The later tests cover the size and entry limits, the mark file, and a folder that was there
 * beforehand.
 */
#include "platform/update/ArchiveUnpacker.h"

#include "UpdateTestKit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrion {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// Directory links are listed but not entered, so a link that leads outside shows up as an entry
// and does not send the walk elsewhere.
std::vector<fs::path> everythingIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path());
    return out;
}

TEST(ArchiveUnpacker, UnpacksFilesFoldersAndLinksThatStayInside) {
    testing::TempFolder tmp{"update"};
    const fs::path staging = tmp.path / "staging";
    // Notes.txt has no entry for its parent folders, so the unpacker must make them itself. Each
    // hard link comes after the entry it names.
    auto archive = testing::makeArchive({
        {Kind::folder, "./", "", "", 0755},
        {Kind::folder, "./bin", "", "", 0755},
        {Kind::file, "./bin/kestrion", "program", "", 04777},
        {Kind::file, "share/kestrion/notes.txt", "notes", "", 0600},
        {Kind::symlink, "share/kestrion/program", "", "../../bin/kestrion", 0777},
        {Kind::hardlink, "bin/alias", "", "bin/kestrion", 0755},
        {Kind::symlink, "bin/current", "", "kestrion", 0777},
        {Kind::hardlink, "bin/again", "", "bin/current", 0777},
        {Kind::folder, "share/kestrion/old", "", "", 0755},
        {Kind::hardlink, "share/kestrion/old/program", "", "share/kestrion/program", 0777},
    });
    auto result = unpackArchive(archive, staging);
    ASSERT_TRUE(result.ok) << result.problem;
    EXPECT_EQ(testing::readText(staging / "bin/kestrion"), "program");
    EXPECT_EQ(testing::readText(staging / "share/kestrion/notes.txt"), "notes");
    // Compares the text of the link, not the file behind it: the target must be kept as written,
    // not resolved or made absolute.
    EXPECT_EQ(fs::read_symlink(staging / "share/kestrion/program"), "../../bin/kestrion");
    EXPECT_EQ(testing::readText(staging / "bin/alias"), "program");
    // Hard links to links whose targets stay inside from where they land.
    EXPECT_EQ(fs::read_symlink(staging / "bin/again"), "kestrion");
    // Read from share/kestrion/old this names share/bin/kestrion, which does not exist. It is
    // accepted all the same: a target must stay inside, not be present.
    EXPECT_EQ(fs::read_symlink(staging / "share/kestrion/old/program"), "../../bin/kestrion");

    // The entry asked for 04777. The mask 07777 keeps the set-id and sticky bits in the
    // comparison, so a surviving one would fail the test.
    struct stat st {};
    ASSERT_EQ(::stat((staging / "bin/kestrion").c_str(), &st), 0);
    // No set-id bit, nothing writable by others; the owner keeps read and write.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

struct Refused {
    const char* what;
    std::vector<ArchiveEntry> entries;
};

TEST(ArchiveUnpacker, RefusesEntriesThatLeaveTheFolderAndLeavesNothingBehind) {
    testing::TempFolder tmp{"update"};
    // Where the climbing entries aim: one level above staging, ../escaped is this path.
    const fs::path outside = tmp.path / "escaped";
    // Some cases look harmless as text. In x/out, ../here/../escaped seems to stay inside, but
    // here is a link to the folder itself, so the step up from it leaves staging. up/up/kestrion
    // would even land inside, at the top, and is still refused. In the hard link cases .. is fine
    // from bin, where it means staging, but the same text at the top means its parent.
    const std::vector<Refused> cases = {
        {"absolute name", {{Kind::file, outside.string(), "x", "", 0644}}},
        {"dot-dot name", {{Kind::file, "../escaped", "x", "", 0644}}},
        {"dot-dot inside a name", {{Kind::file, "bin/../../escaped", "x", "", 0644}}},
        {"dot-dot that stays inside", {{Kind::file, "bin/../kestrion", "x", "", 0644}}},
        {"link climbing out", {{Kind::symlink, "bin/out", "", "../../escaped", 0777}}},
        {"link to an absolute path", {{Kind::symlink, "etc", "", "/etc", 0777}}},
        {"link climbing through another link",
         {{Kind::symlink, "here", "", ".", 0777},
          {Kind::folder, "x", "", "", 0755},
          {Kind::symlink, "x/out", "", "../here/../escaped", 0777}}},
        {"empty link", {{Kind::symlink, "nothing", "", "", 0777}}},
        {"write through a link",
         {{Kind::symlink, "up", "", "bin", 0777},
          {Kind::folder, "bin", "", "", 0755},
          {Kind::symlink, "bin/up", "", "..", 0777},
          {Kind::file, "up/up/kestrion", "x", "", 0644}}},
        {"hard link out", {{Kind::hardlink, "bin/h", "", "../escaped", 0644}}},
        {"hard link to an absolute path", {{Kind::hardlink, "bin/h", "", "/etc/passwd", 0644}}},
        // A hard link to a link is the link again, read from where it lands.
        {"hard link at the top to a link up from its folder",
         {{Kind::folder, "bin", "", "", 0755},
          {Kind::symlink, "bin/up", "", "..", 0777},
          {Kind::hardlink, "up", "", "bin/up", 0777}}},
        {"hard link to a link two folders deep",
         {{Kind::folder, "share/kestrion", "", "", 0755},
          {Kind::symlink, "share/kestrion/top", "", "../..", 0777},
          {Kind::hardlink, "share/top", "", "share/kestrion/top", 0777}}},
        {"hard link to a link reached through a linked folder",
         {{Kind::folder, "bin", "", "", 0755},
          {Kind::symlink, "bin/up", "", "..", 0777},
          {Kind::symlink, "b", "", "bin", 0777},
          {Kind::hardlink, "up", "", "b/up", 0777}}},
        {"FIFO", {{Kind::fifo, "pipe", "", "", 0644}}},
    };
    for (const auto& c : cases) {
        // Every round uses the same path, so a folder left by one case would spoil the next.
        const fs::path staging = tmp.path / "staging";
        auto result = unpackArchive(testing::makeArchive(c.entries), staging);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_FALSE(result.problem.empty()) << c.what;
        EXPECT_FALSE(fs::exists(staging)) << c.what;
        // symlink_status does not follow links, so even a dangling link left at this path would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.what;
        // Wider than the two checks above: no temporary file or folder may remain beside staging
        // either.
        EXPECT_TRUE(everythingIn(tmp.path).empty()) << c.what;
    }
}

TEST(ArchiveUnpacker, RefusesWhatIsNotAUsableArchive) {
    testing::TempFolder tmp{"update"};
    const fs::path staging = tmp.path / "staging";
    UnpackLimits small;
    // Half of the 200 bytes in the oversized case, so the archive itself is sound and just the
    // limit can refuse it.
    small.maxTotalBytes = 100;
    UnpackLimits few;
    few.maxEntries = 2;
    auto good = testing::makeProgramArchive("v2");
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> archive;
        UnpackLimits limits;
    };
    // Empty braces mean the default limits. An archive that is well formed but has no entries
    // counts as a failure too.
    const std::vector<Case> cases = {
        {"not an archive", {'h', 'e', 'l', 'l', 'o'}, {}},
        {"nothing at all", {}, {}},
        {"empty archive", testing::makeArchive({}), {}},
        {"cut in the middle", cut, {}},
        {"past the size limit", testing::makeArchive({{Kind::file, "big", std::string(200, 'x'), "", 0644}}), small},
        {"past the entry limit", good, few},
    };
    for (const auto& c : cases) {
        auto result = unpackArchive(c.archive, staging, c.limits);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_FALSE(fs::exists(staging)) << c.what;
    }
}

TEST(ArchiveUnpacker, MarksTheFolderBeforeAnyEntryAndRefusesAnEntryOfTheMarksName) {
    testing::TempFolder tmp{"update"};
    const fs::path staging = tmp.path / "staging";
    auto result = unpackArchive(testing::makeProgramArchive("v2"), staging, {}, ".mark");
    ASSERT_TRUE(result.ok) << result.problem;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging / ".mark")));
    EXPECT_EQ(testing::readText(staging / ".mark"), "");
    // Needed because the next call would refuse a folder that exists.
    fs::remove_all(staging);

    // Both spellings name the same file at the top of the folder, so comparing the raw entry name
    // with the mark would miss the second.
    for (const char* name : {".mark", "./.mark"}) {
        auto claimed = unpackArchive(testing::makeArchive({{Kind::file, name, "forged", "", 0644},
                                                           {Kind::file, "bin/kestrion", "v2", "", 0755}}),
                                     staging, {}, ".mark");
        EXPECT_FALSE(claimed.ok) << name;
        EXPECT_FALSE(fs::exists(staging)) << name;
    }
    // Below the top it is an ordinary name.
    auto deeper = unpackArchive(testing::makeArchive({{Kind::file, "share/.mark", "notes", "", 0644}}), staging, {},
                                ".mark");
    EXPECT_TRUE(deeper.ok) << deeper.problem;
}

TEST(ArchiveUnpacker, NeverUnpacksIntoAFolderThatAlreadyExists) {
    testing::TempFolder tmp{"update"};
    const fs::path staging = tmp.path / "staging";
    testing::writeText(staging / "keep.txt", "mine");
    auto result = unpackArchive(testing::makeProgramArchive("v2"), staging);
    EXPECT_FALSE(result.ok);
    // Cleaning up after a failure must be limited to a folder the call made itself; here it would
    // delete someone's file.
    EXPECT_EQ(testing::readText(staging / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(staging / "bin"));
}

} // namespace
} // namespace kestrion
