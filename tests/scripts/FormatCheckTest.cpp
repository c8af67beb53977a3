/*
 * Runs scripts/check-format on a small git tree and judges it by its exit status and printed text.
 * The fixture stages two well laid out files, and the tests add a badly laid out one, staged or
 * not, to see whether the script reports it. A last test leaves the scratch tree alone and reads
 * the project's own CI script for the order of its steps.
 */
#include "scripts/support/ScratchTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using CheckRun = kestrion::test::ScriptRun;
using kestrion::test::runScript;

// A scratch git tree with the project's own .clang-format and two files laid out by it.
class FormatTree : public kestrion::test::ScratchTree {
protected:
    FormatTree() : ScratchTree("format-check") {}
    void SetUp() override {
        // The rules are copied from the project, so a change to them can make the sample texts
        // here pass or fail differently.
        fs::copy_file(fs::path(KESTRION_SOURCE_DIR) / ".clang-format", root / ".clang-format");
        ASSERT_EQ(runScript("git -C '" + root.string() + "' init -q").status, 0);
        track("kit/Ping.h",
              "#pragma once\n\nnamespace kestrion {\n\nint ping(int value);\n\n} // namespace kestrion\n");
        track("kit/Ping.cpp", "#include \"kit/Ping.h\"\n\nnamespace kestrion {\n\nint ping(int value) {\n"
                              "    if (value < 0) return 0;\n    return value + 1;\n}\n\n} // namespace kestrion\n");
    }
    void track(const std::string& relative, const std::string& text) {
        write(relative, text);
        // Staging is enough for git to count a file as tracked; nothing in this fixture commits.
        ASSERT_EQ(runScript("git -C '" + root.string() + "' add '" + relative + "'").status, 0);
    }
    CheckRun checkFormat() {
        // The script comes from the source tree, while its argument points it at the scratch tree.
        return runScript(std::string(KESTRION_SOURCE_DIR) + "/scripts/check-format '" + root.string() + "'");
    }
};

TEST_F(FormatTree, FilesInTheLayout_Pass) {
    CheckRun check = checkFormat();
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(FormatTree, ATrackedFileOutOfTheLayout_FailsAndIsNamed) {
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"Kestrion/engine/Brace.cpp", "int answer()\n{\n    return 42;\n}\n"}, // a function brace on its own line
        {"kit/Wide.h", "#pragma once\nint  spaced( int a ,int b );\n"},
        {"platform/x/Indent.hpp", "namespace kestrion {\nstruct A {\n  int two;\n};\n} // namespace kestrion\n"},
        {"tests/kit/LongTest.cc",
         "int f(int aaaaaaaaaaaaaaaaaaaa, int bbbbbbbbbbbbbbbbbbbbbbbbb, int cccccccccccccccccccccccc, int "
         "dddddddddddddddddddddddddddddddd, int eeeeeeeeeeeee);\n"},
    };
    for (const Case& c : cases) {
        track(c.file, c.text);
        CheckRun check = checkFormat();
        // Exactly 1 is expected, so a script that could not be started (127 from the shell) does
        // not count as a finding.
        EXPECT_EQ(check.status, 1) << c.file << "\n" << check.output;
        EXPECT_NE(check.output.find(std::string(c.file) + ": differs from .clang-format"), std::string::npos)
            << check.output;
        // The two good files are still in the tree and must not be blamed along with the bad one.
        EXPECT_EQ(check.output.find("kit/Ping"), std::string::npos) << check.output;
        // Removes the file from index and disk, so the next case is judged alone. The -f is needed
        // because git refuses to drop staged content that was never committed.
        ASSERT_EQ(runScript("git -C '" + root.string() + "' rm -q -f '" + c.file + "'").status, 0);
    }
}

TEST_F(FormatTree, AnUntrackedFile_IsNotJudged) {
    // Uses write() and not track(): the same text as the brace case above, which fails once it is
    // staged.
    write("scratch/Draft.cpp", "int answer()\n{\n    return 42;\n}\n");
    CheckRun check = checkFormat();
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST(FormatCheck, ContinuousIntegrationRunsItBeforeTheBuild) {
    std::ifstream file(fs::path(KESTRION_SOURCE_DIR) / ".ci/run");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The leading newline matches the command only at the start of a line, so an indented or
    // commented-out call is not found. An unreadable file gives an empty text and fails the
    // assertion below.
    auto check = text.find("\nscripts/check-format");
    auto build = text.find("make test");
    ASSERT_NE(check, std::string::npos) << text;
    EXPECT_LT(check, build);
}

} // namespace
