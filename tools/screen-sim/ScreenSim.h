#pragma once

#include "kit/ClockOffsetEstimator.h"
#include "kit/Hello.h"
#include "kit/InputEvent.h"
#include "kit/LossReason.h"
#include "kit/MessageParser.h"
#include "kit/PeerConnection.h"
#include "kit/WifiKeyMessage.h"
#include "kit/WireMessage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tools/screen-sim/Announcer.h"
#include "tools/screen-sim/JsonLines.h"
#include "tools/screen-sim/Listener.h"
#include "tools/screen-sim/SimCommand.h"
#include "tools/screen-sim/SimOptions.h"
#include "tools/screen-sim/SocketLink.h"
#include "tools/screen-sim/VideoCheck.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::sim {

// The simulated screen: listens like the screen app, answers the host's
// handshake, asks for a display, checks and decodes the video, reports frames
// and sends input, pings and byes on command. Its state lives on one serial
// queue; the listener, the links and stdin hop onto it.
class ScreenSim final : public std::enable_shared_from_this<ScreenSim> {
public:
    static std::shared_ptr<ScreenSim> create(SimOptions options, JsonLines& out);
    ~ScreenSim();
    ScreenSim(const ScreenSim&) = delete;
    ScreenSim& operator=(const ScreenSim&) = delete;

    // Opens the listeners (printing where), starts the announcement and the
    // timers; false with why when a port cannot be taken.
    bool start(std::string& error);
    // Any thread.
    void commandLine(const std::string& line);
    void command(Command command);
    void quit();
    // Until quit has run (figures printed).
    void waitUntilDone();
    // After waitUntilDone: listeners, announcement and links end.
    void shutdown();

private:
    struct Link {
        int serial = 0;
        LinkKind kind = LinkKind::cable;
        std::string peer;
        std::shared_ptr<SocketLink> socket;
        std::shared_ptr<PeerConnection> connection;
        std::optional<Hello> hostHello;
        std::string nonce;
        MessageParser tap;
        bool tapBroken = false;
    };

    ScreenSim(SimOptions options, JsonLines& out);

    // On the queue.
    void accepted(int descriptor, LinkKind kind, const std::string& peer);
    void refuseBusy(int descriptor, LinkKind kind);
    void onHello(int serial, const Hello& hello);
    void onMessage(int serial, const WireMessage& message);
    void onLost(int serial, LossReason reason, const std::string& text);
    void onClock(int serial, const ClockOffsetEstimator::Sample& sample);
    void onTapped(int serial, const std::vector<std::uint8_t>& bytes);
    void onHelloAck(Link& link, const WireMessage& message);
    void onVideoFrame(Link& link, const WireMessage& message);
    void run(const Command& command);
    void send(const WireMessage& message, const char* what, JsonLines::Json fields = JsonLines::Json::object());
    void sendInput(const InputEvent& event);
    void sendRequest();
    void startScript();
    void endSilence(int silence);
    void finish();
    bool openWifi(std::string& error);
    void onWifiKey(Link& link, const WifiKeyMessage& message);
    // By value: the offer it may come from is dropped here.
    void keepKey(std::vector<std::uint8_t> key);
    void sendWifiKey(const WifiKeyMessage& message);
    void writeLastPicture();
    JsonLines::Json figures() const;
    Hello ownHello(const std::string& nonce) const;
    bool isCurrent(int serial) const { return link_ && link_->serial == serial; }

    SimOptions options_;
    JsonLines& out_;
    std::shared_ptr<DispatchQueue> queue_;
    std::unique_ptr<Listener> listener_;
    Announcer announcer_;
    VideoCheck video_;
    const std::chrono::steady_clock::time_point startedAt_;

    // On the queue.
    std::unique_ptr<Link> link_;
    // Wi-Fi links a cable link took the place of, until they end.
    std::vector<std::unique_ptr<Link>> setAside_;
    bool wifiOpen_ = false;
    std::uint16_t wifiPortBound_ = 0;
    // The key kept before the last one stored, until the host confirms or refuses it.
    std::optional<std::vector<std::uint8_t>> keyBeforeOffer_;
    std::optional<std::vector<std::uint8_t>> offeredKey_; // waiting for allow or decline
    int nextSerial_ = 0;
    bool silent_ = false;
    int silence_ = 0;
    bool reports_ = true;
    bool scriptStarted_ = false;
    bool finished_ = false;
    std::uint32_t inputSequence_ = 0;
    std::uint32_t pingSequence_ = 1'000'000;
    std::optional<std::chrono::steady_clock::time_point> firstFrameAt_;
    std::optional<std::chrono::steady_clock::time_point> lastFrameAt_;
    std::map<std::string, std::int64_t> counts_;
    std::map<std::string, std::int64_t> losses_;
    std::optional<double> bestRoundTripMillis_;

    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};

} // namespace kestrion::sim
