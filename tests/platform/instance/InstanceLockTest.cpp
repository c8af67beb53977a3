/*
 * Checks InstanceLock with real processes and real folders. take either returns the lock, names
 * the process that holds it, or gives a reason for failing; the first tests fork children to show
 * who wins and that a lock doesn't outlive its holder. The later ones change the XDG variables and
 * folder modes to see which path standardFile picks, and put other things in the lock's place.
 */
#include "platform/instance/InstanceLock.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrion {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

TEST(InstanceLock, OfCopiesStartedTogetherExactlyOneHoldsAndTheOthersNameIt) {
    TempFolder folder{"lock"};
    const auto file = folder.path / InstanceLock::fileName;
    constexpr int copies = 8;
    // Three pipes order the race: `start` lets the children go, `report` brings back one line from
    // each, and `release` lets the holder exit.
    int start[2], report[2], release[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < copies; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path, so it never returns into gtest and runs
        // none of the parent's cleanup.
        if (child == 0) {
            // Blocks until the parent writes. Each child takes one byte of the eight, so all are
            // forked and running before the first may try the lock.
            char go;
            (void)!::read(start[0], &go, 1);
            auto result = InstanceLock::take(file);
            // One line per child: "held <pid>", "other <pid> <path>" or "failed <reason>". It goes
            // out in a single write, and a short write to a pipe is atomic, so lines of different
            // children don't mix.
            std::string line;
            if (std::holds_alternative<std::unique_ptr<InstanceLock>>(result))
                line = "held " + std::to_string(::getpid());
            else if (auto* other = std::get_if<InstanceLock::HeldElsewhere>(&result))
                line = "other " + std::to_string(other->pid) + " " + other->path;
            else line = "failed " + std::get<InstanceLock::Failed>(result).reason;
            line += "\n";
            (void)!::write(report[1], line.data(), line.size());
            // The holder keeps the lock until every copy has tried.
            if (line.starts_with("held")) (void)!::read(release[0], &go, 1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(report[1]);
    // Everyone goes at once.
    std::string go(copies, 'g');
    ASSERT_EQ(::write(start[1], go.data(), go.size()), copies);
    std::string all;
    char buffer[512];
    int lines = 0;
    while (lines < copies) {
        // The parent has closed its own writing end, so once no child is left read returns 0 and
        // the test fails here instead of waiting for ever.
        ssize_t n = ::read(report[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        all.append(buffer, static_cast<std::size_t>(n));
        // Counted again over the whole text, since one read may bring several lines or only part
        // of one.
        lines = static_cast<int>(std::count(all.begin(), all.end(), '\n'));
    }
    // Only now may the holder go. Had it left earlier, a slow copy could have taken the freed lock
    // and reported a second "held".
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    for (pid_t c : children) ::waitpid(c, nullptr, 0);

    std::vector<std::string> held, others;
    std::size_t at = 0;
    while (at < all.size()) {
        auto end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("held ")) held.push_back(line.substr(5));
        else if (line.starts_with("other ")) others.push_back(line.substr(6));
        else ADD_FAILURE() << line;
    }
    ASSERT_EQ(held.size(), 1u) << all;
    EXPECT_EQ(others.size(), copies - 1u) << all;
    // The losers name the holder: its pid and the program it runs (this test).
    const std::string self = InstanceLock::executablePath(::getpid());
    // The children were forked without exec, so the holder runs the same executable as this
    // process. With holder 41, each loser must report "41", a space and that path.
    for (const auto& o : others) EXPECT_EQ(o, held[0] + " " + self);
}

TEST(InstanceLock, ALockEndsWithItsHolderHoweverItEnds) {
    TempFolder folder{"lock"};
    const auto file = folder.path / InstanceLock::fileName;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // `held` is never destroyed, because _exit runs no destructors. The exit status tells the
        // parent whether the child really had the lock.
        auto held = InstanceLock::take(file);
        // Ends without releasing anything, as a crash would.
        ::_exit(std::holds_alternative<std::unique_ptr<InstanceLock>>(held) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without this check the take below would prove nothing: the child might never have held the
    // lock.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto again = InstanceLock::take(file);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(again)) << "a gone holder leaves nothing stale";
}

TEST(InstanceLock, AnUnreadableProgramPathIsAQuestionMark) {
    // Neither number can be the pid of a process to look up, so the placeholder comes back instead
    // of an error.
    EXPECT_EQ(InstanceLock::executablePath(0), "?");
    EXPECT_EQ(InstanceLock::executablePath(-5), "?");
}

TEST(InstanceLock, TheFolderIsTheRuntimeFolderOnlyWhenNoOneElseCanWriteThere) {
    TempFolder runtime, state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.path.string());

    ::chmod(runtime.path.c_str(), 0700);
    {
        ScopedEnv r("XDG_RUNTIME_DIR", runtime.path.string());
        EXPECT_EQ(InstanceLock::standardFile(), runtime.path / InstanceLock::fileName);
    }
    struct Case {
        const char* what;
        std::optional<std::string> runtime;
    };
    ::chmod(runtime.path.c_str(), 0777);
    // Each value disqualifies the runtime folder for its own reason; nullopt leaves the variable
    // unset. All must lead to the same file under the state folder.
    const Case cases[] = {
        {"world-writable", runtime.path.string()},
        {"relative", std::string("run/user")},
        {"missing", std::string("/nonexistent/kestrion-runtime")},
        {"unset", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv r("XDG_RUNTIME_DIR", c.runtime);
        auto file = InstanceLock::standardFile();
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, state.path / "kestrion" / InstanceLock::fileName);
        struct stat info {};
        // standardFile returns only a path, yet the folder must already exist by then, with access
        // for its owner alone.
        ASSERT_EQ(::stat(file->parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST(InstanceLock, TheFallbackFolderIsThePersonsAloneWhoeverMadeItFirst) {
    TempFolder state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.path.string());
    ScopedEnv r("XDG_RUNTIME_DIR", std::nullopt);
    // As the log or an older copy made it, with the usual umask.
    ASSERT_EQ(::mkdir((state.path / "kestrion").c_str(), 0755), 0);
    ::chmod((state.path / "kestrion").c_str(), 0755);
    // The folder already exists with mode 0755, so creating it isn't enough: standardFile has to
    // narrow it to 0700.
    auto file = InstanceLock::standardFile();
    ASSERT_TRUE(file);
    struct stat info {};
    ASSERT_EQ(::stat(file->parent_path().c_str(), &info), 0);
    // The wider mask also takes in the setuid, setgid and sticky bits, which must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(InstanceLock, SomethingOtherThanAFileInTheLocksPlaceIsRefusedAtOnce) {
    TempFolder folder{"lock"};
    const auto fifo = folder.path / "fifo.lock";
    // Opening a FIFO normally blocks until its other end is opened, and nobody does that here.
    // take must come back with Failed instead of hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder.path / "folder.lock");
    for (const auto& file : {fifo, folder.path / "folder.lock"}) {
        SCOPED_TRACE(file.string());
        auto result = InstanceLock::take(file);
        EXPECT_TRUE(std::holds_alternative<InstanceLock::Failed>(result));
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "left in place";
}

} // namespace
} // namespace kestrion
