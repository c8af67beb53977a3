#include "platform/defaults/AtomicFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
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

namespace kestrion {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

TEST(AtomicFile, TheCheckedReadSaysWhyItReadNothing) {
    const TempFolder folder("atomic");
    folder.write("small", "abc");
    fs::create_symlink("small", folder.path / "link");
    fs::create_symlink("gone", folder.path / "dangling");
    fs::create_directories(folder.path / "folder");
    ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    folder.write("file", "x");
    const struct {
        const char* name;
        LinkRule links;
        std::optional<std::string> bytes;
        FileProblem problem;
    } cases[] = {
        {"small", LinkRule::refuse, "abc", {}},
        {"link", LinkRule::refuse, std::nullopt, FileProblem::link},
        {"link", LinkRule::follow, "abc", {}},
        {"dangling", LinkRule::follow, std::nullopt, FileProblem::missing},
        {"folder", LinkRule::follow, std::nullopt, FileProblem::notRegular},
        {"fifo", LinkRule::follow, std::nullopt, FileProblem::notRegular},
        {"missing", LinkRule::follow, std::nullopt, FileProblem::missing},
        {"file/below", LinkRule::follow, std::nullopt, FileProblem::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileRead read = readFileChecked(folder.path / c.name, 3, c.links);
        EXPECT_EQ(read.bytes, c.bytes);
        if (!c.bytes) {
            EXPECT_EQ(read.problem, c.problem) << fileProblemText(read, 3);
        }
    }
    EXPECT_EQ(readFileChecked(folder.path / "small", 2).problem, FileProblem::tooLarge);
    // The start of a longer file, by the same rules otherwise.
    EXPECT_EQ(readFileStart(folder.path / "small", 2).bytes, "ab");
    EXPECT_EQ(readFileStart(folder.path / "fifo", 2).problem, FileProblem::notRegular);
    EXPECT_EQ(readFileStart(folder.path / "link", 2).problem, FileProblem::link);
}

TEST(AtomicFile, AppendingTakesOnlyARegularFileAndNeverWaitsOnAFifo) {
    const TempFolder folder("atomic");
    folder.write("log", "one\n");
    fs::create_symlink("log", folder.path / "link");
    fs::create_directories(folder.path / "folder");
    ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder.path / "read-fifo").c_str(), 0600), 0);
    // With a reader a FIFO opens at once: only the check once open refuses it.
    UniqueFd reader(::open((folder.path / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    for (const char* refused : {"link", "folder", "fifo", "read-fifo"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(openForAppend(folder.path / refused));
    }
    EXPECT_EQ(readText(folder.path / "log"), "one\n");
    for (const char* name : {"log", "new"}) {
        UniqueFd fd = openForAppend(folder.path / name);
        ASSERT_TRUE(fd) << name;
        EXPECT_TRUE(writeAll(fd.get(), "two\n"));
    }
    EXPECT_EQ(readText(folder.path / "log"), "one\ntwo\n");
    EXPECT_EQ(readText(folder.path / "new"), "two\n");
    EXPECT_EQ(modeOf(folder.path / "new"), 0600u);
}

} // namespace
} // namespace kestrion
