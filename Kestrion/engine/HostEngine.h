#pragma once

#include "Kestrion/engine/BonjourFinder.h"
#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/engine/DisplaySession.h"
#include "Kestrion/engine/InputSession.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/Placement.h"
#include "Kestrion/engine/SecondOfSession.h"
#include "Kestrion/engine/SourceChain.h"
#include "Kestrion/engine/StandbyCable.h"
#include "Kestrion/engine/VideoDelivery.h"
#include "Kestrion/engine/WifiKeyOffer.h"
#include "Kestrion/engine/WifiSearch.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FrameSource.h"
#include "Kestrion/pipeline/InputInjector.h"
#include "Kestrion/pipeline/VideoEncoder.h"
#include "kit/ByteLink.h"
#include "kit/ClockOffsetEstimator.h"
#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySide.h"
#include "kit/DisplaySize.h"
#include "kit/Hello.h"
#include "kit/HostStatus.h"
#include "kit/KnownPeer.h"
#include "kit/LossReason.h"
#include "kit/PairingStore.h"
#include "kit/PeerConnection.h"
#include "kit/PeerInfo.h"
#include "kit/ScreenDescription.h"
#include "kit/SessionEndReason.h"
#include "kit/SessionFigures.h"
#include "kit/SessionMonitor.h"
#include "kit/SessionRequest.h"
#include "kit/SessionState.h"
#include "kit/SessionStateMachine.h"
#include "kit/SessionTimings.h"
#include "kit/VideoConfig.h"
#include "kit/WifiSetup.h"
#include "kit/WireMessage.h"
#include "platform/bonjour/BonjourBrowser.h"
#include "platform/bonjour/NetworkEndpoint.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/events/DisplayGeometry.h"
#include "platform/permissions/PermissionBackend.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrion {

class DisplayLayout;
class HostEngineProbe;
struct DecodedInput;
struct WifiKeyMessage;

// The one object that owns the whole life of a link to a screen and of a display
// on it. All of its state lives on one serial queue, "kestrion.moteur"; every
// operation called from outside is queued there, and callbacks from links,
// discovery, capture and the encoder hop there before they touch anything. The
// interface learns what it does only from the session monitor, written from
// main-thread tasks.
//
// The implementation is split by concern: HostEngine.cpp (core, timers, the
// one-second tick), HostEngineSearch.cpp, HostEngineHandshake.cpp,
// HostEngineMessages.cpp, HostEngineLoss.cpp, HostEngineDisplay.cpp,
// HostEngineVideo.cpp, HostEngineWifiKey.cpp. The state of a display, of its
// video, of the screen's input and of the placement lives in components of
// their own (DisplaySession, VideoDelivery, InputSession, Placement): they hold
// the rules, the engine wires them and owns what goes on the wire and to the monitor.
class HostEngine final : public std::enable_shared_from_this<HostEngine> {
public:
    using Date = std::chrono::system_clock::time_point;
    static constexpr const char* queueLabel = "kestrion.moteur";

    // This computer as it presents itself in its hello.
    struct Identity {
        std::optional<std::string> id;
        std::optional<std::string> model;
        bool operator==(const Identity&) const = default;
    };

    struct Options {
        // Cable discovery keeps only that device (a test switch).
        std::optional<std::string> onlyDeviceUDID;
        bool cableEnabled = true;
        // A Wi-Fi address given directly, and the screen expected there (test switches).
        std::optional<NetworkEndpoint> wifiDirect;
        std::optional<std::string> wifiDirectScreenID;
        // An extra announced screen among the Wi-Fi candidates (a test switch).
        std::optional<NetworkEndpoint> wifiFake;
        bool wifiBonjour = false;
        // Carried; nothing consults them.
        std::optional<NetworkEndpoint> cableDirect;
        double cableDirectDelay = 0;
        std::int64_t bitsPerSecond = 20'000'000;
        bool inputLive = false; // carried; nothing consults it
        bool inputRequestAfterFirstFrame = false;
        bool displayOnRequest = false;
        bool inputFollowsPermission = false;
        bool keyboardEnabled = false;
        Identity identity;
        // Paired screens and their keys. None: no screen is paired (the
        // application gives the keychain store, tools a store in memory).
        std::shared_ptr<PairingStore> pairingStore;
        // A test switch: a wrong key built at run time replaces the pairing key.
        bool wrongPairingKey = false;

        bool wifiAllowed() const { return wifiBonjour || wifiDirect.has_value(); }
    };

    // Everything the engine works with, handed in from outside so tests drive
    // the queues and the clock. Empty members take the real platform's.
    struct Environment {
        std::shared_ptr<DispatchQueue> queue;                // none: a serial queue "kestrion.moteur"
        QueueFactory* queues = nullptr;                      // none: systemQueueFactory()
        const Clock* clock = nullptr;                        // none: systemClock()
        MainExecutor* main = nullptr;                        // required: where the monitor is written
        MeasurementLog* log = nullptr;                       // required: the program's one log
        std::shared_ptr<DisplayAwakeAssertion> displayAwake; // none: over a platform that answers nothing
        VideoEncoderMaker makeEncoder;                       // none: HEVC
        // Made when Bonjour browsing starts; none: the platform browser.
        std::function<std::unique_ptr<BonjourBrowser>()> makeBonjourBrowser;
        std::shared_ptr<BonjourResolver> resolver; // none: the platform resolver
        // Made by the start when the cable is enabled; none: the real daemon's.
        std::function<std::shared_ptr<CableDiscovery>(std::shared_ptr<DispatchQueue>, std::optional<std::string>)>
            makeCableDiscovery;
        // What the injector posts with; made with the first input event of a display.
        InputInjector::Environment injector;
        // Asked for the event-posting permission after the first frame; none: never allowed.
        std::shared_ptr<PermissionBackend> permissions;
        // The application's version text and this computer's name, for the hello.
        std::string appVersion;
        std::optional<std::string> hostName;
        // The desktop's displays, for placement and reconfiguration reports; none: no watch.
        std::shared_ptr<DisplayLayout> layout;
        // How stopForQuit waits its 0.2 s; none: a real sleep.
        std::function<void(std::chrono::nanoseconds)> sleep;
    };

    // Creates the queue and the fields; state stopped; nothing runs yet.
    static std::shared_ptr<HostEngine> create(std::shared_ptr<SessionMonitor> monitor, Environment environment);
    // Cancels the timers, ends discovery and browsing, stops the link and drops
    // the display-reconfiguration watcher, so nothing calls back into a gone engine.
    ~HostEngine();
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // ---- Called by the owner -------------------------------------------------
    // On the engine queue (the owner queues it there); only from `stopped`.
    void start(Options options, std::shared_ptr<FrameSource> source);
    // Reads the state directly: call it on the engine queue.
    bool isRunning() const;
    // Synchronous: the quit handling on the engine queue, then 0.2 s on the caller's thread.
    void stopForQuit();

    // Queued onto the engine queue; each returns at once.
    void choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size);
    void setWantedSide(DisplaySide side);
    void openWifiByCable(const std::string& screenID);
    void acknowledgeWifiSetupEnd();
    void forget(const std::string& screenID);
    void searchNow();
    void stopDisplayFromMac();
    void update(const HostStatus& hostStatus);
    void enqueue(Task task);

    // Set by the owner before it queues the start; called on the engine queue.
    std::function<void(DisplaySize)> onSizeChosen;
    std::function<void(DisplaySide)> onSideChosen;
    std::function<void(bool)> onCaptureAuthorization;

    const std::shared_ptr<DispatchQueue>& engineQueue() const { return queue; }

    // ---- Pure functions ----------------------------------------------------------
    // "actif (les événements seraient postés)" or "inactif", for the input lines.
    static std::string inputModeText(bool granted);
    // The per-second figures and the "mesure" line.
    static std::optional<double> percentile(std::vector<double> values, double q);
    static SessionFigures figures(const SecondOfSession& second,
                                  const std::optional<ClockOffsetEstimator::Sample>& estimate);
    static std::string measureLine(LinkKind kind, const SecondOfSession& second,
                                   const std::optional<ClockOffsetEstimator::Sample>& estimate);
    // Whether raw address bytes are link-local or private; other lengths are not.
    static bool isLocalOrPrivateIPv4(std::span<const std::uint8_t> address);
    static bool isLocalOrPrivateIPv6(std::span<const std::uint8_t> address);
    // The status of the last TLS failure of a Wi-Fi link, also of one opened to an
    // announcement that was resolved only inside the link; none for other links.
    static std::optional<std::int32_t> lastTLSError(const ByteLink& link);

private:
    friend class HostEngineProbe;
    struct Key {};

public:
    HostEngine(Key, std::shared_ptr<SessionMonitor> monitor, Environment environment);

private:
    // Queues `work` with a weak hold on the engine.
    void queued(std::function<void(HostEngine&)> work);

    // Address resolution of a Wi-Fi announcement.
    struct Resolved {
        enum class Kind { address, outside, none };
        Kind kind = Kind::none;
        std::optional<NetworkEndpoint> endpoint; // with `address`
    };

    // ---- Engine operations, on the engine queue only -------------------------
    // Core (HostEngine.cpp).
    void transition(const SessionState& to);
    void resetLinkState();
    void refreshKnownPeers();
    void secondTick();
    void checkInputPermission();
    void tenthTick();
    void acknowledgeWifiSetupEndNow();
    void searchNowOnQueue();
    // The capture source's current display, read under its own lock.
    std::optional<std::uint32_t> currentDisplayID() const;
    // Publishes on the main thread, in the order called.
    void onMain(std::function<void(SessionMonitor&)> write);
    // Asks the connection for its bye; the queued stop keeps it until then.
    void stopConnection(std::shared_ptr<PeerConnection> stopped, ByeReason reason);

    // Late callbacks. Whatever arrives later or from another thread (link and
    // trial events, resolutions, delayed checks, frames, encoder output, start
    // results, watchdogs) is made through guarded(): it runs only when the
    // engine still exists and what it was made for is still current — the link
    // generation, the display token, or both; for a trial cable connection, the
    // trial while it waits, then the link it became; for the key offer's time-out,
    // the wait armed last while the offer waits. Otherwise it is dropped
    // without a word. From another thread it hops onto the engine queue; what
    // the engine queue delivers itself (a connection's events, its timers, the
    // resolver's answers) runs `here`, in the same task, so that a link stopped
    // by one event hears none of the bytes behind it.
    enum class Guard { generation, displayToken, both, trial, keyOffer };
    enum class Delivery { hop, here };
    // What a guarded callback was made with.
    struct Stamp {
        std::int64_t generation = 0;
        std::int64_t displayToken = 0;
        std::int64_t trial = 0;   // the serial of the trial cable connection numbered last
        std::int64_t keyWait = 0; // the key offer's wait armed last
    };
    bool stillCurrent(Guard guard, const Stamp& made) const;
    template <typename... Args>
    std::function<void(Args...)> guarded(Guard guard,
                                         std::type_identity_t<std::function<void(HostEngine&, Args...)>> work,
                                         Delivery delivery = Delivery::hop) {
        std::weak_ptr<HostEngine> weak = weak_from_this();
        const Stamp made{generation, displaySession.token(), standbyCable.serial(), keyOffer.waitArmed()};
        if (delivery == Delivery::here) {
            return [weak, made, guard, work](Args... args) {
                auto self = weak.lock();
                if (!self || !self->stillCurrent(guard, made)) return;
                work(*self, args...);
            };
        }
        std::shared_ptr<DispatchQueue> engineQueue = queue;
        return [weak, made, engineQueue, guard, work](Args... args) {
            engineQueue->async([weak, made, guard, work, args...] {
                auto self = weak.lock();
                if (!self || !self->stillCurrent(guard, made)) return;
                work(*self, args...);
            });
        };
    }

    // Search (HostEngineSearch.cpp).
    void searchTick();
    void updateWifiLists();
    std::shared_ptr<ByteLink> connectCable();
    void tryStandbyCable(std::shared_ptr<ByteLink> link);
    std::vector<BonjourFinder::Screen> wifiCandidates();
    void resolve(const NetworkEndpoint& endpoint, std::function<void(Resolved)> completion);
    void openWifiLink(Resolved resolved, const std::string& screenID, const NetworkEndpoint& endpoint);
    void enterLost(LossReason reason);
    void noteNeedsCable();

    // Wi-Fi key hand-over (HostEngineWifiKey.cpp).
    void offerWifiKey(const std::string& screenID);
    void publishWifiSetup(const WifiSetup& setup);
    // Each decoded key-exchange message and the connection it came on.
    void onWifiKeyMessage(const WifiKeyMessage& message, const std::shared_ptr<PeerConnection>& from);
    void armOfferTimeout(const WifiKeyOffer::Wait& wait);
    void offerTimedOut(const WifiKeyOffer::Wait& wait);

    // Handshake (HostEngineHandshake.cpp).
    void adopt(std::shared_ptr<ByteLink> link, std::optional<PairingStore::Key> key,
               std::optional<std::string> screenID);
    std::string appVersion() const;
    // This computer's hello, the same for every link and for a trial cable connection.
    Hello ownHello() const;
    // The connection's handlers, made through guarded() for the generation of its link.
    void onHello(const Hello& hello);
    void checkRequestAfterHello();

    // Peer messages (HostEngineMessages.cpp).
    void onMessage(std::uint8_t type, const std::vector<std::uint8_t>& payload);
    // One handler per message type the screen may send.
    void onInput(const DecodedInput& decoded);
    void onScreenWifiKey(const std::vector<std::uint8_t>& payload);
    void onSessionRequest(const std::vector<std::uint8_t>& payload);
    void onSessionEnd(const std::vector<std::uint8_t>& payload);
    void onKeyFrameRequest();
    void onFrameReport(const std::vector<std::uint8_t>& payload);
    void onOversize(std::uint8_t type, std::size_t size);

    // Loss (HostEngineLoss.cpp).
    void onLost(LossReason reason, const std::string& text);
    void closeSession();
    // Appends to the source chain: the stream stops and the virtual display is given back.
    void chainStopAndRelease();
    // The trial cable connection's handlers, made through guarded() with the
    // trial's serial: its own while it waits, the main link's once adopted.
    void onTrialHello(const Hello& hello, std::int64_t serial);
    void onTrialMessage(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::int64_t serial);
    void onTrialOversize(std::uint8_t type, std::size_t size, std::int64_t serial);
    void onTrialLost(LossReason reason, const std::string& text, std::int64_t serial);

    // Host status and placement, display lifecycle (HostEngineDisplay.cpp).
    void sendHostStatus();
    void updateNow(const HostStatus& status);
    void chooseNow(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size);
    void beginDisplayIfReady();
    // Restarts a running or starting display with the pending request.
    void stopForReconfiguration();
    // Places the virtual display on the wanted side of the main display.
    void placeSide();
    void dropVideoPipeline();
    void endDisplay();
    void stopDisplayFromMacNow();
    void forgetScreen(const std::string& id);
    void quitNow();
    // Registers for display reconfiguration; the watch ends when `reconfigurationWatch` is dropped.
    void registerDisplayReconfiguration();
    void displaysReconfigured();
    void watchPointer();
    // The side the extended display stands on now; none unless placed and extended.
    std::optional<DisplaySide> currentSide();
    // The main-thread half of a placement; it carries values only and hands them back.
    static void configureOrigin(std::weak_ptr<HostEngine> engine, std::shared_ptr<DispatchQueue> engineQueue,
                                DisplayLayout& layout, DisplaySide side, std::uint32_t display, std::int64_t token,
                                std::int64_t placement);
    void placementDone(std::int64_t token, std::int64_t placement, DisplaySide side, bool accepted, DisplayRect frame);
    // The source's answers and reports, each made through guarded().
    void startEncoder(int width, int height);
    void onSourceStartFailed(const SourceError& error);
    void onSourceStopped(const SourceError& error);
    void firstImageWatchdog(std::int64_t attempt);
    // Tells the screen (failed) and the monitor, then ends the display.
    void failDisplay(const std::string& reason);
    // Only when a connection exists.
    void sendSessionEnd(SessionEndReason reason);

    // Video delivery (HostEngineVideo.cpp).
    void resendLastFrame();
    void onFrame(const SourceFrame& frame);
    void encodeImage(const SourceFrame& frame, std::uint64_t presentationMicros);
    void deliver(const VideoEncoder::Output& output);
    void onEncodeError(std::int32_t status);

    // ---- Engine state: read and written on the engine queue only ---------------
    // What the engine was handed.
    Environment environment;
    const Clock& clock;
    std::shared_ptr<SessionMonitor> monitor;
    std::shared_ptr<DispatchQueue> queue;
    const SessionTimings timings;
    MeasurementLog& log;
    Options options;
    SessionStateMachine machine;
    std::shared_ptr<FrameSource> source;
    std::shared_ptr<PeerConnection> connection;
    std::unique_ptr<RepeatingTimer> searchTimer;
    std::unique_ptr<RepeatingTimer> secondTimer;
    std::shared_ptr<BonjourFinder> finder;
    std::shared_ptr<CableDiscovery> cable;
    std::optional<std::int64_t> currentDeviceID;
    SecondOfSession second;
    std::uint64_t startedAt = 0;
    std::uint64_t linkedAt = 0;
    Date searchingSince;
    std::optional<Date> lostAt;
    std::int64_t generation = 0;
    // Every start, stop and stop-and-release of the source runs through it, in order.
    std::shared_ptr<SourceChain> sourceChain;
    // The resend and pointer tick.
    std::unique_ptr<RepeatingTimer> resendTimer;
    std::shared_ptr<DisplayAwakeAssertion> displayAwake;
    HostStatus hostStatus;
    std::optional<PairingStore::Key> proofKey;
    std::vector<KnownPeer> knownCache;
    std::optional<std::string> expectedScreenID;

    // ---- Components: the search's memory, the trial cable, the key hand-over
    WifiSearch wifiSearch;
    StandbyCable standbyCable;
    WifiKeyOffer keyOffer;

    // ---- Components (display, video, input, placement) ----------------------------
    DisplaySession displaySession;
    VideoDelivery video;
    InputSession input;
    Placement placement;

    // Dropping it ends the display-reconfiguration watch.
    std::shared_ptr<void> reconfigurationWatch;
};

} // namespace kestrion
