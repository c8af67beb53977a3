/*
 * Checks the rules for which folders the updater may replace or delete, using real folders, links
 * and owners under a temporary home. belongsToPerson decides whether an install folder is the
 * person's own, replaceWith swaps a staged folder in, and removeStaging clears a leftover at the
 * staging path. Removal depends on several things together: the install folder must be the
 * person's, and the leftover must be a real folder with a real marker file, both of the right
 * owner. Each refusal test breaks one of these and then checks that the contents are still there.
 */
#include "platform/update/InstallFolder.h"

#include "UpdateTestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace kestrion {
namespace {

namespace fs = std::filesystem;

TEST(InstallFolder, BelongsToThePersonOnlyBelowTheirFolderAndAsARealFolder) {
    testing::TempFolder tmp{"update"};
    const fs::path home = tmp.path / "home";
    fs::create_directories(home / "opt/kestrion/bin");
    fs::create_directories(tmp.path / "elsewhere/kestrion");
    // Points at a folder that is accepted under its own name, so the refusal below is due to the
    // link alone.
    fs::create_directory_symlink(home / "opt/kestrion", home / "opt/linked");
    testing::writeText(home / "opt/file", "x");
    fs::create_directories(home / ".local/bin");
    fs::create_directories(home / "Apps/Kestrion-2/bin");
    struct Case {
        fs::path folder;
        bool expected;
    };
    // The accepted folders lie two levels below home, while .local and Apps, directly below it,
    // are refused. The path with .. is accepted because it leads back to the same folder.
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
        // The reason is written through the pointer and is required for every refusal.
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
    // Beside the install folder, so both are normally on one file system, which a rename needs.
    EXPECT_EQ(staged.parent_path(), tmp.path);
    testing::writeText(staged / "bin/kestrion", "new");

    std::string problem;
    ASSERT_TRUE(folder.replaceWith(staged, problem)) << problem;
    EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "new");
    // The contents are exchanged, not merged: a file that the new version lacks must not survive.
    EXPECT_FALSE(fs::exists(folder.path() / "old-only.txt"));
    EXPECT_FALSE(fs::exists(staged));
}

struct Leftover {
    const char* what;
    // Makes what lies at the staging path of the install folder.
    std::function<void(const fs::path& staging, const fs::path& elsewhere)> make;
    // Expected both as the return value and as the state on disk: true means that the staging path
    // is gone afterwards.
    bool removed;
};

TEST(InstallFolder, RemovesOnlyAStagingFolderOfTheUpdatersOwnMaking) {
    const std::string marker = InstallFolder::stagingMarker;
    // Writes the marker as an empty regular file next to some content, the one shape that permits
    // removal.
    auto marked = [marker](const fs::path& folder) {
        testing::writeText(folder / "bin/kestrion", "staged");
        testing::writeText(folder / marker, "");
    };
    const std::vector<Leftover> cases = {
        {"a marked folder", [&](const fs::path& s, const fs::path&) { marked(s); }, true},
        {"a folder without the marker",
         [](const fs::path& s, const fs::path&) { testing::writeText(s / "mine.txt", "mine"); }, false},
        {"a marker that is a folder",
         [&](const fs::path& s, const fs::path&) {
             testing::writeText(s / "mine.txt", "mine");
             // The name is right but the type is wrong, so testing for mere existence of the
             // marker would delete mine.txt.
             fs::create_directories(s / marker);
         },
         false},
        {"a marker that is a link to a file",
         [&](const fs::path& s, const fs::path& elsewhere) {
             testing::writeText(elsewhere / "file", "");
             testing::writeText(s / "mine.txt", "mine");
             // The link leads to an empty regular file, just what a real marker looks like. A
             // check that follows links would be deceived.
             fs::create_symlink(elsewhere / "file", s / marker);
         },
         false},
        {"a link to a marked folder",
         [&](const fs::path& s, const fs::path& elsewhere) {
             marked(elsewhere / "real");
             // Here the staging path itself is the link. Following it would find a properly marked
             // folder and delete contents that live somewhere else.
             fs::create_directory_symlink(elsewhere / "real", s);
         },
         false},
        {"a marked file, not a folder",
         [](const fs::path& s, const fs::path&) { testing::writeText(s, "a file of the person's"); }, false},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, since the refused leftovers stay in place.
        testing::TempFolder tmp{"update"};
        const fs::path home = tmp.path / "home";
        InstallFolder folder(home / "opt/kestrion");
        testing::writeText(folder.path() / "bin/kestrion", "v1");
        const fs::path elsewhere = tmp.path / "elsewhere";
        fs::create_directories(elsewhere);
        c.make(folder.stagingPath(), elsewhere);
        std::string why;
        EXPECT_EQ(folder.removeStaging(home, &why), c.removed) << c.what;
        // Looks at the path itself without following it, so a link that is still there counts as
        // not removed.
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder.stagingPath())), c.removed) << c.what;
        if (!c.removed) {
            EXPECT_FALSE(why.empty()) << c.what;
        }
        // Nothing outside is touched, whatever lay there.
        EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "v1") << c.what;
        // Exists in the case of the linked folder alone; the marker inside shows that the target
        // was not emptied through the link.
        if (fs::exists(elsewhere / "real")) {
            EXPECT_TRUE(fs::exists(elsewhere / "real" / marker)) << c.what;
        }
        // Exists in the case of the linked marker alone, where the person's own file in the
        // staging folder must have survived.
        if (fs::exists(elsewhere / "file")) {
            EXPECT_TRUE(fs::exists(folder.stagingPath() / "mine.txt")) << c.what;
        }
    }
}

TEST(InstallFolder, LeavesAMarkedStagingFolderBesideAFolderThatIsNotThePersons) {
    // For /usr/bin/kestrion the staging path is /.usr.update: never the updater's to remove.
    testing::TempFolder tmp{"update"};
    const fs::path home = tmp.path / "home";
    fs::create_directories(home);
    // One folder outside home and one directly below it. The staging folders are correctly marked,
    // so the refusal can come from nothing but the place of the install folder.
    for (const fs::path& install : {tmp.path / "usr", home / ".local"}) {
        InstallFolder folder(install);
        testing::writeText(folder.path() / "bin/kestrion", "packaged");
        testing::writeText(folder.stagingPath() / InstallFolder::stagingMarker, "");
        testing::writeText(folder.stagingPath() / "keep.txt", "kept");
        std::string why;
        EXPECT_FALSE(folder.removeStaging(home, &why)) << install;
        EXPECT_FALSE(why.empty()) << install;
        EXPECT_EQ(testing::readText(folder.stagingPath() / "keep.txt"), "kept") << install;
    }
    // Nothing there is nothing to remove.
    EXPECT_TRUE(InstallFolder(home / "opt/kestrion").removeStaging(home));
}

TEST(InstallFolder, LeavesAMarkedStagingFolderOfAnotherAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
    testing::TempFolder tmp{"update"};
    const fs::path home = tmp.path / "home";
    InstallFolder folder(home / "opt/kestrion");
    testing::writeText(folder.path() / "bin/kestrion", "v1");
    const fs::path staging = folder.stagingPath();
    testing::writeText(staging / InstallFolder::stagingMarker, "");
    testing::writeText(staging / "keep.txt", "theirs");
    // Changes the folder's owner but not that of its contents: the marker still belongs to the
    // account running the test, so the folder's owner alone must stop the removal.
    ASSERT_EQ(::chown(staging.c_str(), 65534, 65534), 0);
    // The reason is optional; here the pointer is left out.
    EXPECT_FALSE(folder.removeStaging(home));
    EXPECT_EQ(testing::readText(staging / "keep.txt"), "theirs");
    // Nor a folder of ours whose marker another account made.
    ASSERT_EQ(::chown(staging.c_str(), 0, 0), 0);
    // Now the other way round: the folder is ours again and the marker is foreign. Checking just
    // one of the two owners would let one half of this test fail.
    ASSERT_EQ(::chown((staging / InstallFolder::stagingMarker).c_str(), 65534, 65534), 0);
    EXPECT_FALSE(folder.removeStaging(home));
    EXPECT_EQ(testing::readText(staging / "keep.txt"), "theirs");
}

TEST(InstallFolder, ReplaceLeavesNoMarkerInTheInstalledFolder) {
    testing::TempFolder tmp{"update"};
    InstallFolder folder(tmp.path / "kestrion");
    testing::writeText(folder.path() / "bin/kestrion", "old");
    testing::writeText(folder.stagingPath() / "bin/kestrion", "new");
    testing::writeText(folder.stagingPath() / InstallFolder::stagingMarker, "");
    std::string problem;
    ASSERT_TRUE(folder.replaceWith(folder.stagingPath(), problem)) << problem;
    EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "new");
    // The marker declares a folder free to be deleted by the updater, so it must not travel into
    // the installed program with the swap.
    EXPECT_FALSE(fs::exists(folder.path() / InstallFolder::stagingMarker));
    EXPECT_FALSE(fs::exists(folder.stagingPath()));
}

TEST(InstallFolder, ReplaceWithNothingStagedLeavesTheFolderAsItWas) {
    testing::TempFolder tmp{"update"};
    InstallFolder folder(tmp.path / "kestrion");
    testing::writeText(folder.path() / "bin/kestrion", "old");
    std::string problem;
    // The staging path was never created. The old folder must be back or untouched when the call
    // returns, and a reason given.
    EXPECT_FALSE(folder.replaceWith(folder.stagingPath(), problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(testing::readText(folder.path() / "bin/kestrion"), "old");
    // A failed attempt must not leave the marker in the installed folder either.
    EXPECT_FALSE(fs::exists(folder.path() / InstallFolder::stagingMarker));
}

} // namespace
} // namespace kestrion
