/*
 * Runs the current test again in a child process, from the same binary, under a script that gives
 * it a keyring of its own, and turns a bad result there into a failure here. An environment
 * variable marks the child, where the same call returns at once and lets the test body run. When a
 * needed program is absent, its name is returned so that the caller can skip.
 */
#include "engine/keychain/support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::testing {

namespace {

constexpr const char* marker = "KESTRION_PRIVATE_KEYRING";

bool onPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

bool insidePrivateKeyring() { return std::getenv(marker) != nullptr; }

PrivateKeyringRun runInPrivateKeyring() {
    // Without this return the child would start a child of its own, and so on without end.
    if (insidePrivateKeyring()) return {};
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"}) {
        if (!onPath(program)) return {false, std::string(program) + " is not installed (packages dbus, gnome-keyring)"};
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const std::string script = std::string(KESTRION_SOURCE_DIR) + "/tests/engine/keychain/support/private-keyring.sh";
    // The process id is written out because /proc/self would name whichever process opens it, here
    // the shell or one of its children, not this test binary.
    const std::string command = std::string(marker) + "=1 sh '" + script + "' /proc/" + std::to_string(::getpid()) +
                                "/exe '--gtest_filter=" + filter + "' 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        ADD_FAILURE() << "could not start " << script;
        return {true, {}};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), n);
    // The exit status is needed, so the pipe is closed by hand; release() keeps the deleter from
    // closing it a second time.
    int status = pclose(pipe.release());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) {
        ADD_FAILURE() << "the private Secret Service did not start:\n" << output;
    } else if (code != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos) {
        // Exit code 0 is not enough to pass: a filter that matches no test, or a test skipped in
        // the child, also exits with 0, so the summary line must be there too.
        ADD_FAILURE() << "in the private keyring (exit " << code << "):\n" << output;
    }
    return {true, {}};
}

} // namespace kestrion::testing
