/*
 * Gives script tests a temporary folder per test and a way to run a shell command and read its
 * result. The folder is ready once the constructor ends, so a derived fixture can fill it in
 * SetUp.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::test {

struct ScriptRun {
    // Remains -1 if the shell could not be started or ended by a signal.
    int status = -1;
    std::string output;
};

// Runs a shell command and keeps what it printed, both streams.
inline ScriptRun runScript(const std::string& command) {
    ScriptRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// A folder of its own for each test, gone after it.
class ScratchTree : public ::testing::Test {
protected:
    explicit ScratchTree(const std::string& kind) {
        root = std::filesystem::temp_directory_path() /
               (kind + "-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a killed run with the same process id may have left behind.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    // Cleaning up here and not in TearDown leaves derived fixtures free to override TearDown.
    ~ScratchTree() override { std::filesystem::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    std::filesystem::path root;
};

} // namespace kestrion::test
