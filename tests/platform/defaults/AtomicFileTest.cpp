/*
 * Runs writeFileAtomically and readFileLimited against real files, each test in a TempFolder of
 * its own. The write tests look at the content, the permission bits and what else is left in the
 * folder; the read test varies size and file type around one limit.
 */
#include "platform/defaults/AtomicFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace kestrion {
namespace {

using testing::readText;
using testing::TempFolder;
namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits, so a regular file's 0100600 compares as 0600.
    return st.st_mode & 0777;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNothingAside) {
    const TempFolder folder("atomic");
    // Neither parent folder exists yet; the write has to create both.
    const auto file = folder.path / "made" / "on-the-way" / "state.json";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
    EXPECT_EQ(readText(file), "second, longer");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder.path / "made"), 0700u);
    ASSERT_TRUE(writeFileAtomically(folder.path / "entry.desktop", "x", 0644));
    EXPECT_EQ(modeOf(folder.path / "entry.desktop"), 0644u);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        (void)e;
        ++entries;
    }
    // Two writes went through this folder, and a leftover temporary file would make the count 2.
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, AFailedWriteSaysWhyAndKeepsTheOldFile) {
    const TempFolder folder("atomic");
    folder.write("plain", "not a folder");
    // Cleared first, so a nonzero value afterwards comes from the failed write, whose parent
    // "plain" is a regular file.
    errno = 0;
    EXPECT_FALSE(writeFileAtomically(folder.path / "plain" / "state.json", "new"));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(readText(folder.path / "plain"), "not a folder");
}

TEST(AtomicFile, TheCappedReadTakesOnlyRegularFilesUpToTheLimit) {
    const TempFolder folder("atomic");
    folder.write("small", std::string(100, 'a'));
    fs::create_symlink(folder.path / "small", folder.path / "link");
    fs::create_directories(folder.path / "folder");
    // Nothing ever writes to it: opening it for a blocking read would wait for ever.
    ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    // The limit is inclusive: 100 bytes pass at 100, while at 99 the read gives nothing instead of
    // a cut text.
    EXPECT_EQ(readFileLimited(folder.path / "small", 100), std::string(100, 'a'));
    EXPECT_EQ(readFileLimited(folder.path / "small", 99), std::nullopt);
    // The target alone passes at this limit, so the refusal is due to the link.
    EXPECT_EQ(readFileLimited(folder.path / "link", 100), std::nullopt);
    EXPECT_EQ(readFileLimited(folder.path / "folder", 100), std::nullopt);
    EXPECT_EQ(readFileLimited(folder.path / "fifo", 100), std::nullopt);
    EXPECT_EQ(readFileLimited(folder.path / "missing", 100), std::nullopt);
}

} // namespace
} // namespace kestrion
