#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct CheckRun {
    int status = -1;
    std::string output;
};

CheckRun run(const std::string& command) {
    CheckRun result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// A scratch tree with the project's own .clang-tidy, one source and its compile command.
class TidyTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tidy-check-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "build");
        fs::copy_file(fs::path(KESTRION_SOURCE_DIR) / ".clang-tidy", root / ".clang-tidy");
    }
    void TearDown() override { fs::remove_all(root); }
    void source(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
        std::ofstream(root / "build" / "compile_commands.json")
            << "[{\"directory\": \"" << (root / "build").string() << "\", \"file\": \"" << (root / relative).string()
            << "\", \"command\": \"c++ -std=c++20 -Wall -Wextra -Werror -c " << (root / relative).string() << "\"}]\n";
    }
    CheckRun checkTidy() {
        return run("CHECK_TIDY_ROOT='" + root.string() + "' JOBS=1 " + KESTRION_SOURCE_DIR + "/scripts/check-tidy '" +
                   (root / "build").string() + "'");
    }
    fs::path root;
};

TEST_F(TidyTree, ASourceWithoutFindings_Passes) {
    source("kit/Clean.cpp", "#include <string>\n#include <utility>\nstd::string keep(std::string s) { return "
                            "std::string(std::move(s)); }\n");
    CheckRun check = checkTidy();
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(TidyTree, AFindingOfTheAgreedChecks_FailsAndIsNamed) {
    struct Case {
        const char* file;
        const char* text;
        const char* named;
    };
    const Case cases[] = {
        {"kit/Moved.cpp",
         "#include <string>\n#include <utility>\nstd::size_t f(std::string s) {\n    std::string t = std::move(s);\n"
         "    return s.size() + t.size();\n}\n",
         "kit/Moved.cpp:5:12: warning: 's' used after it was moved [bugprone-use-after-move]"},
        {"Kestrion/engine/Trivial.cpp", "#include <utility>\nint g(int v) { int w = std::move(v); return w; }\n",
         "Kestrion/engine/Trivial.cpp:2:24: warning: std::move of the variable 'v' of the trivially-copyable type"},
    };
    for (const Case& c : cases) {
        source(c.file, c.text);
        CheckRun check = checkTidy();
        EXPECT_EQ(check.status, 1) << c.file << "\n" << check.output;
        EXPECT_NE(check.output.find(c.named), std::string::npos) << check.output;
        fs::remove(root / c.file);
    }
}

} // namespace
