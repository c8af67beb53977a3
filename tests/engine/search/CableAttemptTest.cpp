#include "engine/search/support/SearchRig.h"
#include "platform/defaults/UserDefaults.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrion;
using namespace kestrion::test;
using namespace std::chrono_literals;

namespace {

std::string socketPath() {
    static std::atomic<int> counter{0};
    return "/tmp/kmux-search-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

// The screen's cable port behind the daemon: a loopback listener.
class CablePort {
public:
    CablePort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~CablePort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// An engine with cable discovery on a fake daemon and one paired screen on Wi-Fi.
struct CableRig {
    explicit CableRig(FakeUsbmuxd::ConnectAnswer answer) : daemon(socketPath()) {
        daemonUp = daemon.start();
        USBMux::setSocketPath(daemon.socketPath());
        for (const auto& id : USBMux::pairRecordIdentifiers("SERIAL-7")) daemon.addPairRecord(id);
        daemon.setConnectAnswer(7, answer);
        daemon.attach(7, "SERIAL-7");
        rig.makeCable = [this](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
            cable = std::make_shared<CableDiscovery>(std::move(q), std::move(only), rig.dispatcher.clock(), defaults);
            return cable;
        };
        rig.pair("S1");
        auto options = rig.bonjourOptions();
        options.cableEnabled = true;
        rig.start(options);
        rig.announce({announced("Salon", "S1")});
    }
    ~CableRig() {
        rig.engine.reset();
        cable.reset();
        daemon.stop();
        USBMux::setSocketPath(USBMux::defaultSocketPath);
    }
    bool candidateSeen() {
        return rig.dispatcher.runUntil([&] { return cable && cable->candidates().count(7) == 1; });
    }

    FakeUsbmuxd daemon;
    bool daemonUp = false;
    MemoryDefaults defaults;
    std::shared_ptr<CableDiscovery> cable;
    SearchRig rig;
};

} // namespace

TEST(CableAttempt, ACableLinkOnATickMeansNoWifiAttempt) {
    CablePort port;
    CableRig c(FakeUsbmuxd::ConnectAnswer::forward(port.port()));
    ASSERT_TRUE(c.daemonUp) << c.daemon.error();
    ASSERT_TRUE(c.candidateSeen());
    c.rig.tick();
    EXPECT_EQ(c.rig.lines("câble : Connect OK vers le port 38470 (mux device ID 7)").size(), 1u);
    EXPECT_TRUE(c.rig.resolver->requests.empty());
    ASSERT_TRUE(c.rig.engine->connection);
    EXPECT_EQ(c.rig.engine->connection->link()->kind(), LinkKind::cable);
    EXPECT_EQ(c.rig.engine->currentDeviceID, std::optional<std::int64_t>(7));
    EXPECT_FALSE(c.rig.engine->expectedScreenID);
    EXPECT_EQ(c.rig.state(), SessionState::connecting(LinkKind::cable));
}

TEST(CableAttempt, ARefusedOrFailedConnectStillLetsWifiTryOnTheSameTick) {
    const struct {
        const char* what;
        FakeUsbmuxd::ConnectAnswer answer;
        const char* line;
    } cases[] = {
        {"refused port", FakeUsbmuxd::ConnectAnswer::code(3), nullptr},
        {"daemon error", FakeUsbmuxd::ConnectAnswer::code(5), "câble : usbmux code 5"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CableRig c(k.answer);
        ASSERT_TRUE(c.daemonUp) << c.daemon.error();
        ASSERT_TRUE(c.candidateSeen());
        c.rig.tick();
        EXPECT_EQ(c.rig.lines("câble : refus n° 1 de l'appareil 7").size(), 1u);
        if (k.line) {
            EXPECT_EQ(c.rig.lines(k.line).size(), 1u);
        }
        EXPECT_EQ(c.cable->candidates().at(7).refusals, 1);
        EXPECT_EQ(c.rig.resolver->requests.size(), 1u) << "Wi-Fi is tried on the same tick";
        EXPECT_FALSE(c.rig.engine->currentDeviceID);
    }
}

TEST(CableAttempt, ACabledDeviceIsTriedBesideAnIdleWifiLinkOnly) {
    CablePort port;
    CableRig c(FakeUsbmuxd::ConnectAnswer::code(3));
    ASSERT_TRUE(c.daemonUp) << c.daemon.error();
    ASSERT_TRUE(c.candidateSeen());
    // The cable refuses, so Wi-Fi links: linked and showing nothing.
    c.rig.tick();
    ASSERT_EQ(c.rig.resolver->requests.size(), 1u);
    c.rig.resolver->answer(0, std::nullopt);
    c.rig.dispatcher.runUntilIdle();
    ASSERT_TRUE(c.rig.engine->connection);
    c.rig.onEngine([](HostEngine& e) { e.transition(SessionState::linked(LinkKind::wifi)); });
    c.daemon.setConnectAnswer(7, FakeUsbmuxd::ConnectAnswer::forward(port.port()));
    c.rig.dispatcher.advance(600ms); // the refused device is due again

    // A display is asked for: the cable waits.
    c.rig.onEngine([](HostEngine& e) { e.pendingRequest = SessionRequest{}; });
    c.rig.tick();
    EXPECT_FALSE(c.rig.engine->standby);
    EXPECT_TRUE(c.rig.lines("câble : Connect OK").empty());

    c.rig.onEngine([](HostEngine& e) { e.pendingRequest.reset(); });
    c.rig.tick();
    ASSERT_TRUE(c.rig.engine->standby);
    EXPECT_EQ(c.rig.engine->standby->serial, 1);
    EXPECT_EQ(c.rig.engine->standby->deviceID, std::optional<std::int64_t>(7));
    EXPECT_FALSE(c.rig.engine->currentDeviceID) << "the main link stays the Wi-Fi link";
    EXPECT_EQ(c.rig.engine->connection->link()->kind(), LinkKind::wifi);
    EXPECT_EQ(c.rig.lines("câble : un appareil branché est essayé à côté du lien Wi-Fi sans affichage, qui reste "
                          "ouvert d'ici son hello")
                  .size(),
              1u);

    // While the trial runs, no second one starts.
    c.rig.tick();
    EXPECT_EQ(c.rig.engine->standbySerial, 1);
}
