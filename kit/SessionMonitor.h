/*
 * Keeps one published property for each piece of session state and offers it in three forms: a
 * getter for the current value, a publisher to subscribe to and an update method for new values.
 * Getters and publishers give out copies or const references, so changes come in through the
 * update methods and are announced on the shared signal. The properties are independent of each
 * other except for the peer, its name and screenKeepsKey, which updatePeer keeps in step.
 */
#pragma once

#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySize.h"
#include "kit/HostStatus.h"
#include "kit/KnownPeer.h"
#include "kit/PeerInfo.h"
#include "kit/Publisher.h"
#include "kit/SessionFigures.h"
#include "kit/SessionState.h"
#include "kit/WifiSetup.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The observable session state the interface reads. Written and read on the main
// thread only (the engine hands each write to a main-thread task); it holds no lock.
// Every write first announces objectWillChange(), then delivers the new value to
// the property's subscribers, then stores it. Writes marked "on change" do nothing
// at all for a value equal to the current one.
class SessionMonitor final {
public:
    SessionMonitor() = default;
    // Deleting the copy operations also leaves the class without moves, so the references given
    // out by getters and publishers belong to one object for its whole life.
    SessionMonitor(const SessionMonitor&) = delete;
    SessionMonitor& operator=(const SessionMonitor&) = delete;

    // Carries no hint of which property is about to change. One updatePeer call fires it two or
    // three times, once for each property it writes.
    const Signal& objectWillChange() const { return willChange_; }

    // Current values.
    const SessionState& state() const { return state_.value(); }
    // The reference points into the monitor, so copy the value if it must outlast the next update.
    const std::optional<std::string>& peerName() const { return peerName_.value(); }
    const SessionFigures& figures() const { return figures_.value(); }
    const std::optional<PeerInfo>& peer() const { return peer_.value(); }
    const std::optional<HostStatus>& hostStatus() const { return hostStatus_.value(); }
    bool displayRequested() const { return displayRequested_.value(); }
    const std::optional<std::string>& displayFailure() const { return displayFailure_.value(); }
    const std::vector<KnownPeer>& knownPeers() const { return knownPeers_.value(); }
    const WifiSetup& wifiSetup() const { return wifiSetup_.value(); }
    // Has three answers: true, false, or empty while it is not known.
    std::optional<bool> screenKeepsKey() const { return screenKeepsKey_.value(); }
    const std::vector<KnownPeer>& needsCable() const { return needsCable_.value(); }
    const std::vector<KnownPeer>& reachableOnWifi() const { return reachableOnWifi_.value(); }
    const std::vector<PeerInfo>& seenUnpaired() const { return seenUnpaired_.value(); }
    const std::optional<std::string>& forgetFailure() const { return forgetFailure_.value(); }
    bool localNetworkDenied() const { return localNetworkDenied_.value(); }
    DisplayModeRequest displayMode() const { return displayMode_.value(); }
    DisplaySize displaySize() const { return displaySize_.value(); }

    // Publishers: the current value on subscription, then every write.
    const Published<SessionState>& statePublisher() const { return state_; }
    // This is the stored property itself and not a copy, so the reference is valid only while the
    // monitor lives.
    const Published<std::optional<std::string>>& peerNamePublisher() const { return peerName_; }
    const Published<SessionFigures>& figuresPublisher() const { return figures_; }
    const Published<std::optional<PeerInfo>>& peerPublisher() const { return peer_; }
    const Published<std::optional<HostStatus>>& hostStatusPublisher() const { return hostStatus_; }
    const Published<bool>& displayRequestedPublisher() const { return displayRequested_; }
    const Published<std::optional<std::string>>& displayFailurePublisher() const { return displayFailure_; }
    const Published<std::vector<KnownPeer>>& knownPeersPublisher() const { return knownPeers_; }
    const Published<WifiSetup>& wifiSetupPublisher() const { return wifiSetup_; }
    const Published<std::optional<bool>>& screenKeepsKeyPublisher() const { return screenKeepsKey_; }
    const Published<std::vector<KnownPeer>>& needsCablePublisher() const { return needsCable_; }
    const Published<std::vector<KnownPeer>>& reachableOnWifiPublisher() const { return reachableOnWifi_; }
    const Published<std::vector<PeerInfo>>& seenUnpairedPublisher() const { return seenUnpaired_; }
    const Published<std::optional<std::string>>& forgetFailurePublisher() const { return forgetFailure_; }
    const Published<bool>& localNetworkDeniedPublisher() const { return localNetworkDenied_; }
    const Published<DisplayModeRequest>& displayModePublisher() const { return displayMode_; }
    const Published<DisplaySize>& displaySizePublisher() const { return displaySize_; }

    // Always written.
    void updateState(SessionState value);
    // Sets the name alone and leaves peer as it is. The next updatePeer replaces it with that
    // peer's name, or clears it when there is no peer.
    void updatePeerName(std::optional<std::string> value);
    void updateFigures(SessionFigures value);
    // Writes peer, then peerName; with no peer also clears a known screenKeepsKey.
    void updatePeer(std::optional<PeerInfo> value);
    void updateHostStatus(std::optional<HostStatus> value);
    void updateDisplayRequested(bool value);
    // An empty optional clears the failure. The same text given twice is announced twice, so a
    // display that fails again for the same reason is heard again.
    void updateDisplayFailure(std::optional<std::string> value);
    void updateDisplayMode(DisplayModeRequest value);
    void updateDisplaySize(DisplaySize value);

    // Written on change only.
    void updateKnownPeers(std::vector<KnownPeer> value);
    void updateWifiSetup(WifiSetup value);
    // An empty optional forgets the answer, as losing the peer does.
    void updateScreenKeepsKey(std::optional<bool> value);
    // Vectors compare element by element and in order, so the same peers in another order count as
    // a change.
    void updateNeedsCable(std::vector<KnownPeer> value);
    void updateReachableOnWifi(std::vector<KnownPeer> value);
    void updateSeenUnpaired(std::vector<PeerInfo> value);
    // Unlike a display failure, the same text given twice is announced once. Clear it with an
    // empty optional in between if the second failure must be heard.
    void updateForgetFailure(std::optional<std::string> value);
    void updateLocalNetworkDenied(bool value);

private:
    // Both templates are defined in the .cpp file, which is enough because they are private and
    // called only there.
    template <typename T> void write(Published<T>& property, T value);
    template <typename T> void writeOnChange(Published<T>& property, T value);

    // Shared by all the properties, and sent once for each write that goes through.
    Signal willChange_;
    // The monitor does not check transitions: it publishes whatever state it is given, and the
    // rule for legal moves lives in SessionState::allows.
    Published<SessionState> state_{SessionState::stopped()};
    Published<std::optional<std::string>> peerName_;
    Published<SessionFigures> figures_;
    Published<std::optional<PeerInfo>> peer_;
    Published<std::optional<HostStatus>> hostStatus_;
    Published<bool> displayRequested_{false};
    Published<std::optional<std::string>> displayFailure_;
    Published<std::vector<KnownPeer>> knownPeers_;
    Published<WifiSetup> wifiSetup_{WifiSetup::idle()};
    Published<std::optional<bool>> screenKeepsKey_;
    Published<std::vector<KnownPeer>> needsCable_;
    Published<std::vector<KnownPeer>> reachableOnWifi_;
    Published<std::vector<PeerInfo>> seenUnpaired_;
    Published<std::optional<std::string>> forgetFailure_;
    Published<bool> localNetworkDenied_{false};
    // The same starting mode as a default SessionRequest.
    Published<DisplayModeRequest> displayMode_{DisplayModeRequest::extend};
    Published<DisplaySize> displaySize_{DisplaySize::standard};
};

} // namespace kestrion
