#include "platform/update/InstallFolder.h"

#include "UpdateTestKit.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

namespace fs = std::filesystem;

TEST(InstallFolder, BelongsToThePersonOnlyBelowTheirFolderAndAsARealFolder) {
    testing::TempFolder tmp{"update"};
    const fs::path home = tmp.path / "home";
    fs::create_directories(home / "opt/kestrion/bin");
    fs::create_directories(tmp.path / "elsewhere/kestrion");
    fs::create_directory_symlink(home / "opt/kestrion", home / "opt/linked");
    testing::writeText(home / "opt/file", "x");
    fs::create_directories(home / ".local/bin");
    fs::create_directories(home / "Apps/Kestrion-2/bin");
    struct Case {
        fs::path folder;
        bool expected;
    };
    const Case cases[] = {
        {home / "opt/kestrion", true},
        {home / "opt/../opt/kestrion", true},
        {home / "Apps/Kestrion-2", true},
        {home / ".local", false}, // a prefix shared with other programs
        {home / "Apps", false},
        {tmp.path / "elsewhere/kestrion", false}, // outside the person's folder
        {home, false},                            // the home folder itself
        {home / "opt/linked", false},             // a link, not a folder
        {home / "opt/file", false},
        {home / "opt/missing", false},
        {"/usr", false},
        {"/", false},
        {"", false},
        {"relative/kestrion", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(InstallFolder(c.folder).belongsToPerson(home, &why), c.expected) << c.folder;
        if (!c.expected) {
            EXPECT_FALSE(why.empty()) << c.folder;
        }
    }
}

TEST(InstallFolder, ReplaceSwapsTheStagedContentsInAndRemovesTheOld) {
    testing::TempFolder tmp{"update"};
    InstallFolder folder(tmp.path / "kestrion");
    testing::writeText(folder.path() / "bin/kestrion", "old");
    testing::writeText(folder.path() / "old-only.txt", "old");
    const fs::path staged = folder.stagingPath();
    EXPECT_EQ(staged.parent_path(), tmp.path);
    testing::writeText(staged / "bin/kestrion", "new");

    std::string problem;
    ASSERT_TRUE(folder.replaceWith(staged, problem)) << problem;
    EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "new");
    EXPECT_FALSE(fs::exists(folder.path() / "old-only.txt"));
    EXPECT_FALSE(fs::exists(staged));
}

TEST(InstallFolder, ReplaceWithNothingStagedLeavesTheFolderAsItWas) {
    testing::TempFolder tmp{"update"};
    InstallFolder folder(tmp.path / "kestrion");
    testing::writeText(folder.path() / "bin/kestrion", "old");
    std::string problem;
    EXPECT_FALSE(folder.replaceWith(folder.stagingPath(), problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "old");
}

} // namespace
} // namespace kestrion
