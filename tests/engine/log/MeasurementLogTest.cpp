/*
 * Drives a MeasurementLog by hand over a scratch folder and checks what reaches the disk, the
 * system log and a capture. A write passes its text to the system log straight away, while the
 * file changes once the dispatcher's queue runs, so file checks come after runUntilIdle. Time is
 * the dispatcher's virtual clock, which makes the stamps exact. Files meant to be there beforehand
 * are laid down before the log is built. The last test leaves the fixture and checks the folder
 * chosen without the home variables.
 */
#include "Kestrion/engine/MeasurementLog.h"
#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace kestrion;
namespace fs = std::filesystem;

namespace {

class RecordingSystemLog final : public SystemLog {
public:
    void write(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MeasurementLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and test name keep test processes running side by side out of each
        // other's folders.
        folder = fs::temp_directory_path() / ("kestrion-log-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers and leaves the folder absent, since some tests check that the log makes
        // it.
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::unique_ptr<MeasurementLog> make() {
        return std::make_unique<MeasurementLog>(folder, dispatcher.clock(), dispatcher.queue("kestrion.journal"),
                                                systemLog);
    }
    // Stands for a log left by an earlier run; zero bytes still creates an empty file.
    void prefill(std::int64_t bytes) {
        fs::create_directories(folder);
        std::ofstream(folder / MeasurementLog::currentName, std::ios::binary) << std::string(bytes, 'x');
    }
    // A stamped line is the 24-byte stamp, a blank, the text and a line feed.
    static std::string textForLineOf(std::size_t total) { return std::string(total - 26, 'a'); }

    ManualDispatcher dispatcher;
    std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
    fs::path folder;
};

} // namespace

TEST_F(MeasurementLogTest, FirstLineCreatesTheFolderAndFile) {
    auto log = make();
    dispatcher.clock().advance(1234ms);
    log->write("moteur : démarrage");
    // Checked before the queue runs: the system log has the text already, without a stamp.
    EXPECT_EQ(systemLog->texts, std::vector<std::string>{"moteur : démarrage"});
    dispatcher.runUntilIdle();
    EXPECT_EQ(slurp(folder / "moteur-mac.log"), "2026-01-01T00:00:01.234Z moteur : démarrage\n");
}

// The stamp cuts below the millisecond instead of rounding: 23:59:59.9999 on 29 February stays
// .999, where rounding up would give midnight on 1 March.
TEST_F(MeasurementLogTest, StampIsUtcWithMilliseconds) {
    using namespace std::chrono;
    const struct {
        system_clock::time_point at;
        const char* text;
    } cases[] = {
        {sys_days{year{2026} / 12 / 21} + 13h + 59min + 48s + 7ms, "2026-12-21T13:59:48.007Z"},
        {sys_days{year{1999} / 1 / 1}, "1999-01-01T00:00:00.000Z"},
        {sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms + 900us, "2024-02-29T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(MeasurementLog::stamp(c.at), c.text);
}

// A file may reach 4,194,304 bytes exactly: 4,194,000 + 304 fits, while 305 would be one byte too
// many and rotates first. A line longer than the limit is still written whole, even when the file
// it replaces is empty.
TEST_F(MeasurementLogTest, RotatesOnlyPastTheLimit) {
    const struct {
        std::int64_t before;
        std::size_t line;
        bool rotates;
    } cases[] = {
        {4'194'000, 304, false},
        {4'194'000, 305, true},
        {0, 4'194'305, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove_all(folder);
        prefill(c.before);
        fs::create_directories(folder);
        std::ofstream(folder / "moteur-mac.1.log") << "older generation";
        auto log = make();
        // A 304-byte line is 278 letters plus the 26 bytes of stamp, blank and line feed.
        log->write(textForLineOf(c.line));
        dispatcher.runUntilIdle();
        const auto current = fs::file_size(folder / "moteur-mac.log");
        if (c.rotates) {
            // The line that would have passed the limit opens the new file, and the old bytes take
            // the place of the older generation.
            EXPECT_EQ(current, c.line);
            EXPECT_EQ(fs::file_size(folder / "moteur-mac.1.log"), static_cast<std::uintmax_t>(c.before));
            // The count restarts at a rotation, so it holds the new line alone.
            EXPECT_EQ(log->written(), static_cast<std::int64_t>(c.line));
        } else {
            EXPECT_EQ(current, static_cast<std::uintmax_t>(c.before) + c.line);
            EXPECT_EQ(slurp(folder / "moteur-mac.1.log"), "older generation");
        }
    }
}

// One write gets one stamp, so the part after the line feed stands in the file as an unstamped
// line.
TEST_F(MeasurementLogTest, TextWithLineFeedIsWrittenAsItIs) {
    auto log = make();
    log->write("a\nb");
    dispatcher.runUntilIdle();
    EXPECT_EQ(slurp(folder / "moteur-mac.log"), "2026-01-01T00:00:00.000Z a\nb\n");
    EXPECT_EQ(systemLog->texts.back(), "a\nb");
}

TEST_F(MeasurementLogTest, DeletedFileIsRecreatedAndCountKeepsGoing) {
    auto log = make();
    log->write("one");
    dispatcher.runUntilIdle();
    fs::remove(folder / "moteur-mac.log");
    log->write("two");
    dispatcher.runUntilIdle();
    EXPECT_EQ(slurp(folder / "moteur-mac.log"), "2026-01-01T00:00:00.000Z two\n");
    // Each line is 24 + 1 + 3 + 1 = 29 bytes. The count is 58 although the new file holds 29, so
    // it follows what was written, not the file's size.
    EXPECT_EQ(log->written(), 2 * 29);
}

TEST_F(MeasurementLogTest, FailingRotationCannotGrowTheFilePastTwiceTheLimit) {
    prefill(4'194'000);
    // A non-empty folder where the previous generation goes: neither remove nor rename works.
    fs::create_directories(folder / "moteur-mac.1.log" / "blocker");
    auto log = make();
    const std::string text = textForLineOf(100'000);
    // The hundred lines add up to 10,000,000 bytes. From 4,194,000 at most 41 fit under twice the
    // limit (8,294,000 of 8,388,608); a 42nd would make 8,394,000, so the rest must stay out of
    // the file.
    for (int i = 0; i < 100; ++i) log->write(text);
    dispatcher.runUntilIdle();
    const auto size = static_cast<std::int64_t>(fs::file_size(folder / "moteur-mac.log"));
    EXPECT_LE(size, 2 * MeasurementLog::rotationLimit);
    // A failed rotation does not stop the file at the limit: lines still go in below the ceiling.
    EXPECT_GT(size, MeasurementLog::rotationLimit);
    // Lines kept out of the file still reach the system log, and no notice about the rotation is
    // added.
    EXPECT_EQ(systemLog->texts.size(), 100u);
    // Once the way is clear, rotation resumes.
    fs::remove_all(folder / "moteur-mac.1.log");
    log->write("after");
    dispatcher.runUntilIdle();
    // 24 + 1 + 5 + 1 = 31 bytes: the new file holds this line alone.
    EXPECT_EQ(fs::file_size(folder / "moteur-mac.log"), 31u);
}

TEST_F(MeasurementLogTest, CaptureSeesEveryTextInOrder) {
    auto log = make();
    // The capture is not handed the log, yet it holds the texts before the queue has run.
    MeasurementLog::LogCapture capture;
    log->write("câble : un");
    log->write("Wi-Fi : deux");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"câble : un", "Wi-Fi : deux"}));
    EXPECT_EQ(capture.linesStartingWith("Wi-Fi"), std::vector<std::string>{"Wi-Fi : deux"});
}

TEST_F(MeasurementLogTest, SomethingOtherThanAFileInTheLogsPlaceIsNeverWaitedOnNorReplaced) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        // Nothing ever reads it: opening it to write would wait for ever.
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"a link", [](const fs::path& f) { fs::create_symlink("elsewhere.log", f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / MeasurementLog::currentName;
        c.make(file);
        // symlink_status does not follow a link, so the type compared is the link's own, not that
        // of its absent target.
        const auto type = fs::symlink_status(file).type();
        systemLog->texts.clear();
        auto log = make();
        log->write("moteur : un");
        log->write("moteur : deux");
        dispatcher.runUntilIdle();
        EXPECT_EQ(fs::symlink_status(file).type(), type) << "left in place";
        // Creating a log through the dangling link would have made its target.
        EXPECT_FALSE(fs::exists(folder / "elsewhere.log"));
        // The notice comes last because it is sent when the queue runs, after both writes have
        // passed their texts on; the second refused line adds none.
        ASSERT_EQ(systemLog->texts.size(), 3u) << "both lines and one notice";
        EXPECT_EQ(systemLog->texts[0], "moteur : un");
        EXPECT_EQ(systemLog->texts[1], "moteur : deux");
        EXPECT_EQ(systemLog->texts[2].rfind("journal : " + file.string() + " refusé (", 0), 0u) << systemLog->texts[2];
    }
}

// Unlike the folder with a blocker inside, this one is empty, so a plain fs::remove would delete
// it. 4,194,000 + 400 is 96 bytes past the limit, which makes a rotation due.
TEST_F(MeasurementLogTest, RotationRemovesNoFolderInThePreviousGenerationsPlace) {
    prefill(4'194'000);
    fs::create_directories(folder / MeasurementLog::previousName);
    auto log = make();
    log->write(textForLineOf(400));
    dispatcher.runUntilIdle();
    EXPECT_TRUE(fs::is_directory(folder / MeasurementLog::previousName));
}

TEST_F(MeasurementLogTest, TheFolderItMakesIsThePersonsAlone) {
    auto log = make();
    struct stat st {};
    // Nothing is written or run first, so building the log must already make the folder.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(LogFolder, WithoutHomeItStaysInTheAccountsOwnHome) {
    const passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir)
        GTEST_SKIP() << "this account has no home in the user database";
    // Copies, because the pointers from getenv may not survive the changes to the environment.
    std::optional<std::string> home, state;
    if (const char* v = std::getenv("HOME")) home = v;
    if (const char* v = std::getenv("XDG_STATE_HOME")) state = v;
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    const fs::path folder = logFolder();
    // Put back before the check, so later tests in this process find their environment; a variable
    // that was unset stays unset.
    if (home) ::setenv("HOME", home->c_str(), 1);
    if (state) ::setenv("XDG_STATE_HOME", state->c_str(), 1);
    EXPECT_EQ(folder, fs::path(account->pw_dir) / ".local" / "state" / "kestrion");
}
