#include "engine/support/EngineRig.h"

#include "support/Namespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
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

// The screen's port inside the namespace, on every address of it: it accepts
// one link and tells on which of its addresses the link arrived.
class ScreenPort {
public:
    ScreenPort() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin6_port);
    }
    ~ScreenPort() {
        if (accepted_ >= 0) ::close(accepted_);
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Whether a link came in, without waiting.
    bool accepted() {
        if (accepted_ < 0) accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }
    // The address the link was made to, as text ("10.77.0.1", "fe80::...").
    std::string localAddress() const {
        sockaddr_in6 a{};
        socklen_t size = sizeof a;
        if (::getsockname(accepted_, reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
        char text[INET6_ADDRSTRLEN] = {};
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
        else ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return text;
    }

private:
    int fd_ = -1;
    int accepted_ = -1;
    std::uint16_t port_ = 0;
};

// Lets the search timer fire once a second until `done` holds; the daemon answers in real time.
bool ticksUntil(EngineRig& rig, const std::function<bool()>& done) {
    for (int tick = 0; tick < 100; ++tick) {
        if (rig.runUntil(done, 100ms)) return true;
        rig.advance(1s);
    }
    return done();
}

bool lists(const std::vector<PeerInfo>& seen, const std::string& id, const std::string& name) {
    return std::any_of(seen.begin(), seen.end(), [&](const PeerInfo& p) { return p.id == id && p.name == name; });
}

} // namespace

// Runs inside the namespace that tests/support/netns-avahi.sh makes.
TEST(RealDiscovery, TheEngineListsCallsAndDropsAnAnnouncedScreen) {
    if (!test::insideTestNamespace()) GTEST_SKIP() << "runs only inside the test network namespace";
    ScreenPort port;
    ASSERT_NE(port.port(), 0);
    EngineRig rig{{.realBonjour = true}};
    rig.pair("SCREEN-1");
    auto options = rig.options();
    options.wifiBonjour = true;
    rig.start(options);
    ASSERT_TRUE(rig.logged("Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence"))
        << "a stored key starts the browsing";

    // A screen we hold no key for is listed with the name of its announcement, and not called.
    Publisher other{
        spawn({"avahi-publish-service", "Autre écran", "_kestrion._tcp", "38471", "id=OTHER", "name=Autre", "tls=1"})};
    ASSERT_TRUE(ticksUntil(rig, [&] { return lists(rig.monitor->seenUnpaired(), "OTHER", "Autre"); }))
        << "the unpaired announcement was not listed";
    EXPECT_TRUE(rig.lines("Wi-Fi : connexion TLS vers ").empty());

    // The paired screen is listed as reachable and called at its announcement.
    Publisher publisher{spawn({"avahi-publish-service", "Salon de test", "_kestrion._tcp", std::to_string(port.port()),
                               "id=SCREEN-1", "name=Salon", "tls=1"})};
    ASSERT_TRUE(ticksUntil(rig, [&] { return !rig.lines("Wi-Fi : connexion TLS vers ").empty(); }))
        << "the paired announcement was not called";
    EXPECT_EQ(rig.lines("Wi-Fi : connexion TLS vers "),
              (std::vector<std::string>{"Wi-Fi : connexion TLS vers Salon de test._kestrion._tcp.local. "
                                        "(annonce 1 sur 1 pour cet écran), clé de cet écran"}));
    ASSERT_EQ(rig.monitor->reachableOnWifi().size(), 1u);
    EXPECT_EQ(rig.monitor->reachableOnWifi()[0].id, "SCREEN-1");

    // The daemon resolves it to an address of the namespace's own network, where the link goes.
    // The clock stands still meanwhile, so the resolution's one-second limit cannot cut it short.
    ASSERT_TRUE(rig.runUntil([&] { return port.accepted(); }, 10000ms)) << "no link reached the screen's port";
    EXPECT_TRUE(rig.logged("Wi-Fi : annonce résolue en adresse, lien TLS ouvert vers elle"));
    // The daemon may answer with either family; a link-local IPv6 address reaches only with its scope.
    const std::string at = port.localAddress();
    if (at.find(':') == std::string::npos) {
        EXPECT_EQ(at, "10.77.0.1");
    } else {
        EXPECT_EQ(at.rfind("fe80::", 0), 0u) << at;
    }

    publisher.end();
    EXPECT_TRUE(ticksUntil(rig, [&] { return rig.monitor->reachableOnWifi().empty(); }))
        << "the ended announcement stayed listed";
    EXPECT_EQ(rig.lines("Wi-Fi : écrans jumelés joignables à cet instant : ").back(),
              "Wi-Fi : écrans jumelés joignables à cet instant : aucun");
}

TEST(RealDiscovery, InAPrivateNetworkNamespaceWithItsOwnDaemon) {
    if (test::insideTestNamespace()) GTEST_SKIP() << "already inside";
    if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    const int status = test::runInNamespace(test::NamespaceKind::withAvahi,
                                            "RealDiscovery.TheEngineListsCallsAndDropsAnAnnouncedScreen");
    if (status == 77) GTEST_SKIP() << "this machine refuses network namespaces";
    EXPECT_EQ(status, 0);
}
