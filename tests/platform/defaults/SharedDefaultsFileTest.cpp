// The settings file shared by two copies of the program: each write keeps what
// the other wrote in the meantime.
#include "platform/defaults/UserDefaults.h"
#include "support/TestFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrion;
namespace fs = std::filesystem;

namespace {

using kestrion::testing::TempFolder;

// Parses with exceptions off: broken JSON comes back as a discarded value, which the is_object()
// checks turn into an ordinary test failure.
nlohmann::json onDisk(const fs::path& file) {
    return nlohmann::json::parse(kestrion::testing::readText(file), nullptr, false);
}

TEST(SharedDefaultsFile, ACopyThatStartsAndQuitsLosesNoKeyOfTheOther) {
    const TempFolder folder("shared-defaults");
    const auto file = folder.path / "defaults.json";
    JsonFileDefaults first(file);
    first.set("installation.id", std::string("ABC"));
    {
        // The second copy reads the file, writes its key and goes.
        JsonFileDefaults second(file);
        EXPECT_EQ(second.string("installation.id"), "ABC");
        first.set("display.size", std::string("larger")); // written after the second one read
        second.set("permissions.input.asked", true);
        EXPECT_EQ(second.string("display.size"), "larger") << "the keys read back at a write are the store's too";
        // The first copy wrote this key itself and still knows it. Its next write must therefore
        // apply only its own change to the file's current content, not put its whole picture back.
        second.remove("installation.id");
    }
    // The first copy writes again, with its old picture of the file.
    first.set("display.side", std::string("left"));

    const auto json = onDisk(file);
    ASSERT_TRUE(json.is_object()) << json;
    EXPECT_EQ(json.value("display.size", ""), "larger");
    EXPECT_EQ(json.value("display.side", ""), "left");
    EXPECT_EQ(json.value("permissions.input.asked", false), true) << "the other copy's key stays";
    EXPECT_FALSE(json.contains("installation.id")) << "a key the other copy removed is not brought back";
    // The first copy never set this key; it picked it up from the file during its own last write.
    EXPECT_EQ(first.boolean("permissions.input.asked"), true);
    // No temporary file is left beside it.
    int entries = 0;
    // The lock file may stay beside the settings. The count of 2 also requires that both files
    // exist, which the name check alone would not show.
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        const auto name = e.path().filename().string();
        if (name != "defaults.json" && name != "defaults.json.lock") ADD_FAILURE() << name;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

TEST(SharedDefaultsFile, ProcessesWritingAtOnceKeepEveryKey) {
    const TempFolder folder("shared-defaults");
    const auto file = folder.path / "defaults.json";
    constexpr int copies = 4;
    constexpr int keysEach = 40;
    // A starting gate: the children block reading this pipe until the parent has forked them all,
    // so their writes overlap as much as possible.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < copies; ++c) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child ends with _exit, which runs no destructors or exit handlers, so the folder
        // object and test state copied by fork are not torn down a second time.
        if (child == 0) {
            char go;
            (void)!::read(start[0], &go, 1);
            // Opened after the gate, so the loads compete with the other children's writes too.
            JsonFileDefaults mine(file);
            for (int k = 0; k < keysEach; ++k)
                mine.set("copy" + std::to_string(c) + ".key" + std::to_string(k), std::int64_t{k});
            ::_exit(0);
        }
        children.push_back(child);
    }
    // One byte for each child: every child reads a single byte, so four bytes release four
    // readers.
    std::string go(copies, 'g');
    ASSERT_EQ(::write(start[1], go.data(), go.size()), copies);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status means something only after a normal exit, so a child killed by a signal
        // fails on the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto json = onDisk(file);
    ASSERT_TRUE(json.is_object());
    for (int c = 0; c < copies; ++c)
        for (int k = 0; k < keysEach; ++k) {
            const std::string key = "copy" + std::to_string(c) + ".key" + std::to_string(k);
            // The stored values run from 0 to 39, so the default of -1 cannot hide a missing key.
            EXPECT_EQ(json.value(key, -1), k) << key;
        }
}

} // namespace
