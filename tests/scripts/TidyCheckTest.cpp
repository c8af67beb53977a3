/*
 * Runs scripts/check-tidy on a scratch tree holding one source at a time and judges it by exit
 * status and printed findings. A test first calls source(), which writes the file and a matching
 * compile database, and then checkTidy(), which hands the script both the tree and its build
 * folder.
 */
#include "scripts/support/ScratchTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using CheckRun = kestrion::test::ScriptRun;
using kestrion::test::runScript;

// A scratch tree with the project's own .clang-tidy, one source and its compile command.
class TidyTree : public kestrion::test::ScratchTree {
protected:
    TidyTree() : ScratchTree("tidy-check") {}
    void SetUp() override {
        // The folder must exist before source() runs, since an ofstream does not create missing
        // folders.
        fs::create_directories(root / "build");
        fs::copy_file(fs::path(KESTRION_SOURCE_DIR) / ".clang-tidy", root / ".clang-tidy");
    }
    void source(const std::string& relative, const std::string& text) {
        write(relative, text);
        // Opening the stream truncates the database, so it lists only the newest source and an
        // earlier case cannot be checked again.
        std::ofstream(root / "build" / "compile_commands.json")
            << "[{\"directory\": \"" << (root / "build").string() << "\", \"file\": \"" << (root / relative).string()
            << "\", \"command\": \"c++ -std=c++20 -Wall -Wextra -Werror -c " << (root / relative).string() << "\"}]\n";
    }
    CheckRun checkTidy() {
        // The tree's root travels in an environment variable and the build folder as the argument,
        // so the project's own sources stay out of the run.
        return runScript("CHECK_TIDY_ROOT='" + root.string() + "' JOBS=1 " + KESTRION_SOURCE_DIR +
                         "/scripts/check-tidy '" + (root / "build").string() + "'");
    }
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
        // The compiler would accept both texts' moves, so the failure has to come from the lint
        // checks.
        EXPECT_EQ(check.status, 1) << c.file << "\n" << check.output;
        EXPECT_NE(check.output.find(c.named), std::string::npos) << check.output;
        fs::remove(root / c.file);
    }
}

} // namespace
