#include "engine/support/EngineRig.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "platform/defaults/UserDefaults.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"
#include "support/TestJournal.h"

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

// An engine with cable discovery on a fake daemon and one paired screen on Wi-Fi;
// device 7 is plugged in from the start unless told otherwise.
struct CableRig {
    explicit CableRig(FakeUsbmuxd::ConnectAnswer answer, bool plugged = true) : daemon(socketPath()) {
        daemonUp = daemon.start();
        USBMux::setSocketPath(daemon.socketPath());
        for (const auto& id : USBMux::pairRecordIdentifiers("SERIAL-7")) daemon.addPairRecord(id);
        daemon.setConnectAnswer(7, answer);
        if (plugged) plugIn();
        rig.makeCable = [this](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
            cable = std::make_shared<CableDiscovery>(std::move(q), std::move(only), rig.dispatcher.clock(),
                                                     test::journal(), defaults);
            return cable;
        };
        key = rig.pair("S1");
        auto options = rig.options();
        options.wifiBonjour = true;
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
    void plugIn() { daemon.attach(7, "SERIAL-7"); }
    bool candidateSeen() {
        return rig.dispatcher.runUntil([&] { return cable && cable->candidates().count(7) == 1; });
    }
    std::int64_t refusals() const { return cable->candidates().at(7).refusals; }

    FakeUsbmuxd daemon;
    bool daemonUp = false;
    MemoryDefaults defaults;
    std::shared_ptr<CableDiscovery> cable;
    PairingStore::Key key;
    EngineRig rig;
};

} // namespace

TEST(CableAttempt, ACableLinkOnATickMeansNoWifiAttempt) {
    CablePort port;
    CableRig c(FakeUsbmuxd::ConnectAnswer::forward(port.port()));
    ASSERT_TRUE(c.daemonUp) << c.daemon.error();
    ASSERT_TRUE(c.candidateSeen());
    c.rig.advance(1s);
    EXPECT_EQ(c.rig.lines("câble : Connect OK vers le port 38470 (mux device ID 7)").size(), 1u);
    EXPECT_TRUE(c.rig.resolver->requests.empty());
    EXPECT_EQ(c.rig.state(), SessionState::connecting(LinkKind::cable));

    // The screen behind the port never says hello (3.5 s, on the connection's half-second
    // tick): the link's end counts against device 7.
    c.rig.advance(3500ms);
    EXPECT_EQ(c.rig.lines("câble : refus n° 1 de l'appareil 7").size(), 1u);
    EXPECT_EQ(c.refusals(), 1);
    EXPECT_EQ(c.rig.state().which(), SessionState::Case::recovering);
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
        c.rig.advance(1s);
        EXPECT_EQ(c.rig.lines("câble : refus n° 1 de l'appareil 7").size(), 1u);
        if (k.line) {
            EXPECT_EQ(c.rig.lines(k.line).size(), 1u);
        }
        EXPECT_EQ(c.refusals(), 1);
        ASSERT_EQ(c.rig.resolver->requests.size(), 1u) << "Wi-Fi is tried on the same tick";
        EXPECT_EQ(c.rig.resolver->requests[0].at, 1s);
        EXPECT_TRUE(c.rig.lines("câble : Connect OK").empty());
    }
}

TEST(CableAttempt, ACabledDeviceIsTriedBesideAnIdleWifiLinkOnly) {
    CablePort port;
    // Plugged in only once the Wi-Fi link is up: discovery reports on a thread of its own, and a
    // device it reports before the first tick is simply taken as the link.
    CableRig c(FakeUsbmuxd::ConnectAnswer::forward(port.port()), false);
    ASSERT_TRUE(c.daemonUp) << c.daemon.error();
    // A Wi-Fi link to the paired screen, linked and showing nothing, before the device shows up.
    auto wifi = c.rig.link(LinkKind::wifi, screenHello("S1"), c.key, std::string("S1"));
    ASSERT_EQ(c.rig.state(), SessionState::linked(LinkKind::wifi));
    c.plugIn();
    ASSERT_TRUE(c.candidateSeen());

    // A display is asked for, and waits for its source: the cable waits.
    c.rig.source->holdStarts = true;
    c.rig.screenSays(SessionRequest{}.wireMessage());
    c.rig.advance(1s);
    EXPECT_TRUE(c.rig.lines("câble : Connect OK").empty());
    EXPECT_TRUE(c.rig.lines("câble : un appareil branché").empty());

    // The screen ends it: the Wi-Fi link is idle again and the device is tried beside it.
    c.rig.screenSays(SessionEnd{SessionEndReason::user}.wireMessage());
    c.rig.advance(1s);
    EXPECT_EQ(c.rig.lines("câble : Connect OK vers le port 38470 (mux device ID 7)").size(), 1u);
    EXPECT_EQ(c.rig
                  .lines("câble : un appareil branché est essayé à côté du lien Wi-Fi sans affichage, qui reste "
                         "ouvert d'ici son hello")
                  .size(),
              1u);
    EXPECT_EQ(c.rig.state(), SessionState::linked(LinkKind::wifi)) << "the main link stays the Wi-Fi link";
    EXPECT_FALSE(wifi.pipe.host->isClosed());

    // While the trial runs, no second one starts.
    c.rig.advance(1s);
    EXPECT_EQ(c.rig.lines("câble : Connect OK").size(), 1u);
    EXPECT_EQ(c.rig.lines("câble : un appareil branché").size(), 1u);

    // No hello on the cable 3.5 s after the trial began: it ends, its device counts the
    // refusal, and the Wi-Fi link is kept.
    c.rig.advance(2s);
    EXPECT_TRUE(c.rig.lines("câble : pas de hello de l'appareil branché").empty());
    c.rig.advance(500ms);
    EXPECT_EQ(c.rig.lines("câble : pas de hello de l'appareil branché").size(), 1u);
    EXPECT_EQ(c.refusals(), 1);
    EXPECT_EQ(c.rig.state(), SessionState::linked(LinkKind::wifi));
    EXPECT_FALSE(wifi.pipe.host->isClosed());
}
