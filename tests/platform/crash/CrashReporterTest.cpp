#include "platform/crash/CrashReporter.h"
#include "platform/http/CurlHttpClient.h"
#include "support/TestFiles.h"
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackPlainHttp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Takes only .crash files, as installation-id lies in the same folder. With the error code, a
// missing folder gives an empty list instead of an exception.
std::vector<fs::path> reports(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".crash") out.push_back(e.path());
    return out;
}

// The struct starts zeroed, so a failed stat gives 0, which matches neither 0600 nor 0700.
unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

const CrashConfiguration config{"kestrion-test", ""};

// Runs in the child. Exit codes 3 (setup failed) and 4 (the fault did not kill it) are not deaths
// by signal, so either one fails the KilledBySignal check.
[[noreturn]] void crashWith(int sig, const fs::path& folder) {
    setenv("KESTRION_CRASH_TEST_SECRET", "do-not-write-me", 1);
    CrashReporter reporter;
    std::string why;
    if (!reporter.configure(config, folder, "0.1.0 (1)", &why) || !reporter.enableCollection()) std::_Exit(3);
    switch (sig) {
    case SIGSEGV: {
        // volatile keeps the compiler from dropping the write. Address 16 is in the unmapped first
        // page and has to show in the report as 0x10.
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile char*>(address) = 1;
        break;
    }
    case SIGABRT: std::abort();
    // On x86 this runs an illegal instruction, so the SIGILL is a real fault.
    case SIGILL: __builtin_trap();
    default: std::raise(sig);
    }
    std::_Exit(4);
}

class CrashDeath : public ::testing::TestWithParam<int> {};

// Writing the report must not swallow the signal: a child that exited normally afterwards would
// fail here.
TEST_P(CrashDeath, AFaultLeavesOneReportAndDiesByItsSignal) {
    // Forked without exec, so the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempFolder dir{"crash"};
    fs::path folder = dir.path / "crash-reports";
    int sig = GetParam();
    EXPECT_EXIT(crashWith(sig, folder), ::testing::KilledBySignal(sig), "");
    auto found = reports(folder);
    ASSERT_EQ(found.size(), 1u);
    std::string report = readText(found[0]);
    EXPECT_NE(report.find("signal: " + std::to_string(sig) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\ncode: "), std::string::npos);
    EXPECT_NE(report.find("\naddress: 0x"), std::string::npos);
    EXPECT_NE(report.find("\npid: "), std::string::npos);
    EXPECT_NE(report.find("\nversion: 0.1.0 (1)\n"), std::string::npos);
    EXPECT_NE(report.find("\nbacktrace:\n0x"), std::string::npos);
    // The variable set in the child and PATH must both be absent: reports do not copy the
    // environment.
    EXPECT_EQ(report.find("do-not-write-me"), std::string::npos);
    EXPECT_EQ(report.find("PATH="), std::string::npos);
    EXPECT_EQ(mode(found[0]), 0600u);
    EXPECT_EQ(mode(folder), 0700u);
    if (sig == SIGSEGV) {
        EXPECT_NE(report.find("address: 0x0000000000000010"), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, CrashDeath, ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The first configure creates the identifier file, and the second reads it from the same folder.
TEST(CrashReporter, OneInstallationIdentifierAcrossInstances) {
    TempFolder dir{"crash"};
    CrashReporter first, second;
    ASSERT_TRUE(first.configure(config, dir.path / "r", "v", nullptr));
    ASSERT_TRUE(second.configure(config, dir.path / "r", "v", nullptr));
    ASSERT_TRUE(first.installationID());
    EXPECT_EQ(first.installationID(), second.installationID());
    EXPECT_EQ(first.installationID()->size(), 32u);
    EXPECT_EQ(mode(dir.path / "r" / "installation-id"), 0600u);

    // A damaged identifier file is replaced, not trusted.
    std::ofstream(dir.path / "r" / "installation-id") << "../../etc\n";
    // The unnamed stream above closed at the end of its statement, so the damaged text is on disk
    // before configure reads it.
    CrashReporter third;
    ASSERT_TRUE(third.configure(config, dir.path / "r", "v", nullptr));
    EXPECT_NE(third.installationID(), first.installationID());
    EXPECT_EQ(third.installationID()->size(), 32u);
}

TEST(CrashReporter, AnUnusableFolderLeavesItUnconfigured) {
    TempFolder dir{"crash"};
    // A regular file where the folder should be fails for root too, unlike a folder without
    // permissions.
    std::ofstream(dir.path / "file") << "x";
    CrashReporter reporter;
    std::string why;
    EXPECT_FALSE(reporter.configure(config, dir.path / "file", "v", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(reporter.isConfigured());
    EXPECT_FALSE(reporter.enableCollection());
    EXPECT_EQ(reporter.installationID(), std::nullopt);
}

TEST(CrashReporter, UploadsDeleteOnTwoHundredAndOnRefusalsOnly) {
    struct Case {
        const char* what;
        int status;
        bool closed;
        std::size_t sent;
        std::size_t dropped;
        std::size_t tried;
    };
    const Case cases[] = {{"200", 200, false, 2, 0, 2},
                          {"202", 202, false, 2, 0, 2},
                          {"503", 503, false, 0, 0, 2},
                          {"302", 302, false, 0, 0, 2},
                          {"404", 404, false, 0, 2, 2},
                          {"400", 400, false, 0, 2, 2},
                          {"429 comes back", 429, false, 0, 0, 2},
                          {"408 comes back", 408, false, 0, 0, 2},
                          {"closed port", 0, true, 0, 0, 1}};
    for (const auto& c : cases) {
        TempFolder dir{"crash"};
        LoopbackHttpServer server([&](const HttpExchange&) {
            HttpReply r;
            r.status = c.status;
            return r;
        });
        std::string endpoint = c.closed ? "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/r"
                                        : server.url("/reports");
        CrashReporter reporter;
        ASSERT_TRUE(reporter.configure({"app-id", endpoint}, dir.path, "v", nullptr));
        std::ofstream(dir.path / "100-1.crash") << "signal: 11\n";
        std::ofstream(dir.path / "200-2.crash") << "signal: 6\n";
        LoopbackPlainHttp http;
        auto summary = reporter.uploadPending(http, 2s);
        EXPECT_EQ(summary.sent, c.sent) << c.what;
        EXPECT_EQ(summary.dropped.size(), c.dropped) << c.what;
        EXPECT_EQ(summary.kept, 2 - c.sent - c.dropped) << c.what;
        EXPECT_EQ(reports(dir.path).size(), 2 - c.sent - c.dropped) << c.what;
        EXPECT_EQ(static_cast<std::size_t>(http.requests()), c.tried) << c.what;
        EXPECT_EQ(http.httpsAsked(), http.requests()) << c.what;
        EXPECT_EQ(summary.unreachable.empty(), !c.closed) << c.what;
        if (c.dropped) {
            EXPECT_EQ(summary.dropped[0].name, "100-1.crash");
            EXPECT_EQ(summary.dropped[0].why, "refus\xC3\xA9, statut " + std::to_string(c.status));
        }
        if (!c.closed) {
            auto seen = server.received();
            ASSERT_EQ(seen.size(), 2u) << c.what;
            EXPECT_EQ(seen[0].body, "signal: 11\n");
            EXPECT_EQ(seen[0].headers["x-kestrion-application"], "app-id");
            EXPECT_EQ(seen[0].headers["x-kestrion-installation"], *reporter.installationID());
        }
    }
}

TEST(CrashReporter, WithoutAnEndpointReportsStayOnDisk) {
    TempFolder dir{"crash"};
    CrashReporter reporter;
    ASSERT_TRUE(reporter.configure(config, dir.path, "v", nullptr));
    std::ofstream(dir.path / "1-1.crash") << "signal: 11\n";
    CurlHttpClient http;
    auto summary = reporter.uploadPending(http, 1s);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.kept, 1u);
}

TEST(CrashConfiguration, TheResourceNeedsAnApplicationIdentifier) {
    TempFolder dir{"crash"};
    // The unnamed stream closes at the end of its statement, so the file is complete when the path
    // is returned.
    auto write = [&](const char* name, const std::string& body) {
        std::ofstream(dir.path / name) << body;
        return dir.path / name;
    };
    auto plist = [](const std::string& inner) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + inner + "</dict></plist>";
    };
    std::string why;
    auto shipped = readCrashConfiguration(fs::path(KESTRION_SOURCE_DIR) / "resources" / "crash-reporter.plist", &why);
    ASSERT_TRUE(shipped) << why;
    EXPECT_FALSE(shipped->applicationID.empty());
    EXPECT_EQ(shipped->endpoint, "");

    auto both = readCrashConfiguration(
        write("both.plist", plist("<key>ApplicationID</key><string>a</string><key>Endpoint</key>"
                                  "<string>https://crash.test/r</string>")),
        &why);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->endpoint, "https://crash.test/r");

    // An endpoint of the wrong type is refused even beside a good identifier, not treated as if it
    // were absent.
    const std::pair<const char*, std::string> bad[] = {
        {"garbage.plist", "garbage"},
        {"noid.plist", plist("<key>Endpoint</key><string>x</string>")},
        {"emptyid.plist", plist("<key>ApplicationID</key><string></string>")},
        {"intid.plist", plist("<key>ApplicationID</key><integer>3</integer>")},
        {"badendpoint.plist", plist("<key>ApplicationID</key><string>a</string><key>Endpoint</key><true/>")},
    };
    for (const auto& [name, body] : bad) {
        // Cleared so that a message left by the file before cannot pass the check.
        why.clear();
        EXPECT_FALSE(readCrashConfiguration(write(name, body), &why)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    EXPECT_FALSE(readCrashConfiguration(dir.path / "absent.plist", &why));
}

} // namespace
