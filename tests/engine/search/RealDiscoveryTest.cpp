#include "engine/search/support/SearchRig.h"

#include "support/Namespace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

pid_t spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Ends the announcement whatever the test's outcome.
struct Publisher {
    pid_t pid;
    ~Publisher() { end(); }
    void end() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

std::vector<BonjourFinder::Screen> found(SearchRig& rig) {
    return rig.engine->finder ? rig.engine->finder->found() : std::vector<BonjourFinder::Screen>{};
}

} // namespace

// Runs inside the namespace that tests/support/netns-avahi.sh makes.
TEST(RealDiscovery, TheEnginesFinderListsResolvesAndDropsAnAnnouncedScreen) {
    if (!test::insideTestNamespace()) GTEST_SKIP() << "runs only inside the test network namespace";
    SearchRig rig(true);
    rig.pair("SCREEN-1");
    rig.start(rig.bonjourOptions());
    ASSERT_TRUE(rig.engine->finder) << "a stored key starts the browsing";

    Publisher publisher{spawn({"avahi-publish-service", "Salon de test", "_kestrion._tcp", "38471", "id=SCREEN-1",
                             "name=Salon", "tls=1"})};
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return found(rig).size() == 1; }, 10000ms))
        << "the announcement was not listed";
    const BonjourFinder::Screen screen = found(rig)[0];
    EXPECT_EQ(screen.id, "SCREEN-1");
    EXPECT_EQ(screen.name, "Salon");
    EXPECT_TRUE(screen.secure);
    const auto* endpoint = std::get_if<ServiceEndpoint>(&screen.endpoint);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->name, "Salon de test");
    EXPECT_EQ(endpoint->type, "_kestrion._tcp");

    std::optional<HostEngine::Resolved> resolved;
    rig.onEngine([&](HostEngine& e) { e.resolve(screen.endpoint, [&](HostEngine::Resolved r) { resolved = r; }); });
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return resolved.has_value(); }, 10000ms));
    ASSERT_EQ(resolved->kind, HostEngine::Resolved::Kind::address);
    ASSERT_TRUE(resolved->endpoint);
    const auto* at = std::get_if<HostPortEndpoint>(&*resolved->endpoint);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->port, 38471);
    // The daemon may answer with either family; a link-local IPv6 address keeps its scope.
    if (at->host.find(':') == std::string::npos) {
        EXPECT_EQ(at->host, "10.77.0.1");
    } else {
        EXPECT_EQ(at->host.rfind("fe80::", 0), 0u) << at->host;
        EXPECT_NE(at->host.find("%k0"), std::string::npos) << at->host;
    }

    publisher.end();
    EXPECT_TRUE(rig.dispatcher.runUntil([&] { return found(rig).empty(); }, 10000ms))
        << "the ended announcement stayed listed";
}

TEST(RealDiscovery, InAPrivateNetworkNamespaceWithItsOwnDaemon) {
    if (test::insideTestNamespace()) GTEST_SKIP() << "already inside";
    if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    const int status = test::runInNamespace(test::NamespaceKind::withAvahi, "RealDiscovery.TheEnginesFinderListsResolvesAndDropsAnAnnouncedScreen");
    if (status == 77) GTEST_SKIP() << "this machine refuses network namespaces";
    EXPECT_EQ(status, 0);
}
