#include "platform/bonjour/BonjourBrowser.h"
#include "platform/dispatch/SerialQueue.h"

#include "support/Namespace.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrion;
using namespace std::chrono_literals;

// Dots and backslashes in the name get a backslash, so bare dots remain separators. Control bytes
// and invalid UTF-8 become three decimal digits: newline is \010. U+2028 is valid UTF-8 but
// separates lines, so its bytes 226, 128 and 168 are escaped too.
TEST(EndpointText, EscapesWhatCouldBreakALogLine) {
    const struct {
        std::string name;
        const char* text;
    } cases[] = {
        {"Salon", "Salon._kestrion._tcp.local."},
        {"iPad de Léa", "iPad de Léa._kestrion._tcp.local."},
        {"a.b\\c", "a\\.b\\\\c._kestrion._tcp.local."},
        {"x\ny\r\x1b[31m", "x\\010y\\013\\027[31m._kestrion._tcp.local."},
        {std::string("bad\xff\xc3"), "bad\\255\\195._kestrion._tcp.local."},
        {"sep\u2028end", "sep\\226\\128\\168end._kestrion._tcp.local."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(endpointText({c.name, "_kestrion._tcp", "local"}), c.text) << c.name;
    }
}

namespace {

// Collects what the browser reports, from its queue.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowseResult> results;
    std::vector<std::string> states;

    // The predicate runs with the mutex held, so it must read the fields without locking again.
    // The mutex is free once this returns. False means that the limit passed first.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

pid_t spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit skips the exit handlers and output buffers copied
        // from the parent; 127 is the shell's status for a command not found.
        _exit(127);
    }
    return pid;
}

} // namespace

// Runs inside the namespace that tests/support/netns-avahi.sh makes.
TEST(AvahiInNamespace, ListsMergesResolvesAndDropsAnAnnouncement) {
    if (!test::insideTestNamespace()) GTEST_SKIP() << "runs only inside the test network namespace";
    auto queue = SerialQueue::create("kestrion.bonjour");
    Reports reports;
    auto browser = makeBonjourBrowser();
    browser->start(
        "_kestrion._tcp", queue,
        [&](std::vector<BrowseResult> r) {
            std::lock_guard lock(reports.mutex);
            reports.results = std::move(r);
            reports.changed.notify_all();
        },
        [&](std::string s) {
            std::lock_guard lock(reports.mutex);
            reports.states.push_back(std::move(s));
            reports.changed.notify_all();
        });
    pid_t publisher = spawn(
        {"avahi-publish-service", "Salon de test", "_kestrion._tcp", "38471", "id=SCREEN-1", "name=Salon", "tls=1"});
    ASSERT_TRUE(reports.waitFor([&] {
        return reports.results.size() == 1 && reports.results[0].txt && reports.results[0].txt->count("id");
    })) << "the announcement was not listed";
    {
        std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.states.front(), "ready");
        const auto& r = reports.results[0];
        EXPECT_EQ(r.endpoint.name, "Salon de test");
        EXPECT_EQ(r.endpoint.type, "_kestrion._tcp");
        EXPECT_EQ(r.txt->at("id"), "SCREEN-1");
        EXPECT_EQ(r.txt->at("name"), "Salon");
        EXPECT_EQ(r.txt->at("tls"), "1");
    }

    auto resolver = makeBonjourResolver();
    std::optional<ResolvedService> resolved;
    bool answered = false;
    auto resolution = resolver->resolve({"Salon de test", "_kestrion._tcp", "local"}, queue,
                                        [&](std::optional<ResolvedService> r) {
                                            std::lock_guard lock(reports.mutex);
                                            resolved = std::move(r);
                                            answered = true;
                                            reports.changed.notify_all();
                                        });
    ASSERT_TRUE(reports.waitFor([&] { return answered; }));
    ASSERT_TRUE(resolved);
    // The daemon may answer with either family; a link-local IPv6 address keeps its scope.
    if (resolved->address.size() == 4) {
        EXPECT_EQ(resolved->host, "10.77.0.1");
        EXPECT_EQ(resolved->address, (std::vector<std::uint8_t>{10, 77, 0, 1}));
    } else {
        ASSERT_EQ(resolved->address.size(), 16u);
        EXPECT_EQ(resolved->host.rfind("fe80::", 0), 0u) << resolved->host;
        EXPECT_NE(resolved->host.find("%k0"), std::string::npos) << resolved->host;
    }
    EXPECT_EQ(resolved->port, 38471);

    kill(publisher, SIGTERM);
    waitpid(publisher, nullptr, 0);
    EXPECT_TRUE(reports.waitFor([&] { return reports.results.empty(); })) << "the ended announcement stayed listed";
    browser->stop();
    queue->sync([] {});
}

TEST(AvahiInNamespace, RealDaemonInAPrivateNetworkNamespace) {
    if (test::insideTestNamespace()) GTEST_SKIP() << "already inside";
    if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    const int status = test::runInNamespace(test::NamespaceKind::withAvahi,
                                            "AvahiInNamespace.ListsMergesResolvesAndDropsAnAnnouncement");
    if (status == 77) GTEST_SKIP() << "this machine refuses network namespaces";
    EXPECT_EQ(status, 0);
}

TEST(AvahiWithoutDaemon, BrowserSaysSoAndStaysOff) {
    if (test::insideTestNamespace()) GTEST_SKIP();
    // A bus address where nothing listens stands for a machine without the daemon.
    const kestrion::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrion-bus");
    auto queue = SerialQueue::create("kestrion.bonjour");
    Reports reports;
    auto browser = makeBonjourBrowser();
    browser->start(
        "_kestrion._tcp", queue, [&](std::vector<BrowseResult>) {},
        [&](std::string s) {
            std::lock_guard lock(reports.mutex);
            reports.states.push_back(std::move(s));
            reports.changed.notify_all();
        });
    ASSERT_TRUE(reports.waitFor([&] { return !reports.states.empty(); }));
    EXPECT_EQ(reports.states.front().rfind("failed(", 0), 0u) << reports.states.front();
}
