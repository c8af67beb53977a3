/*
 * Drives a monitor through its update methods and checks what its getters, property publishers and
 * objectWillChange report. A subscription receives the current value at once, so the expected
 * counts and lists begin with that delivery unless a test subtracts or clears it. Properties
 * follow one of two write rules: publish on each write, or publish when the value differs from the
 * stored one. A table runs both rules over the properties, and later tests pin the order within a
 * write: announcement, delivery, then storage. The last test checks WifiSetup values on their own.
 */
#include "kit/SessionMonitor.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace kestrion;

namespace {

// Two calls with the same arguments give equal values, which the repeated writes below rely on. A
// test that needs a difference changes the id, the name or, on a copy, the model.
PeerInfo screen(const std::string& id, const std::string& name = "iPad") {
    return PeerInfo{id, name, DeviceType::ipad, std::string("iPad13,4"), "3.1"};
}

// The name is derived from the id, so two entries with one id can differ in kind alone. Passing
// std::nullopt gives a peer whose kind is unknown.
KnownPeer known(const std::string& id, std::optional<DeviceType> kind = DeviceType::ipad) {
    return KnownPeer{id, "écran " + id, kind};
}

// One property: how to subscribe (counting deliveries) and how to write a value
// twice, then a different one.
struct PropertyCase {
    const char* name;
    // When true, the second of two equal writes must deliver nothing; when false, it must deliver
    // again.
    bool onChangeOnly;
    // The counter is taken by reference and stays in use after the call returns, so it has to
    // outlive the returned Subscription.
    std::function<Subscription(SessionMonitor&, int&)> subscribe;
    // In a change-only row, writeA must differ from the property's initial value and writeB from
    // writeA. Writing false to localNetworkDenied first, for example, would publish nothing and
    // leave the count one short.
    std::function<void(SessionMonitor&)> writeA;
    std::function<void(SessionMonitor&)> writeB;
};

// Takes a pointer to a publisher getter and deduces T from it. The returned function hides T, so
// that properties of different types fit in one table.
template <typename T>
std::function<Subscription(SessionMonitor&, int&)> counting(const Published<T>& (SessionMonitor::*publisher)() const) {
    return [publisher](SessionMonitor& m, int& count) {
        return (m.*publisher)().subscribe([&count](const T&) { ++count; });
    };
}

std::vector<PropertyCase> propertyCases() {
    using M = SessionMonitor;
    // Nothing links this list to the class: a property without a row here is not tested for its
    // write rule. The second field of each row states that rule.
    return {
        {"state", false, counting(&M::statePublisher), [](M& m) { m.updateState(SessionState::searching()); },
         [](M& m) { m.updateState(SessionState::connecting(LinkKind::cable)); }},
        {"peerName", false, counting(&M::peerNamePublisher), [](M& m) { m.updatePeerName("a"); },
         [](M& m) { m.updatePeerName(std::nullopt); }},
        {"figures", false, counting(&M::figuresPublisher),
         [](M& m) {
             m.updateFigures({60, 12.5, 0, 4, 20});
         },
         [](M& m) { m.updateFigures({}); }},
        {"peer", false, counting(&M::peerPublisher), [](M& m) { m.updatePeer(screen("s1")); },
         [](M& m) { m.updatePeer(std::nullopt); }},
        {"hostStatus", false, counting(&M::hostStatusPublisher), [](M& m) { m.updateHostStatus(HostStatus{}); },
         [](M& m) { m.updateHostStatus(std::nullopt); }},
        {"displayRequested", false, counting(&M::displayRequestedPublisher),
         [](M& m) { m.updateDisplayRequested(true); }, [](M& m) { m.updateDisplayRequested(false); }},
        {"displayFailure", false, counting(&M::displayFailurePublisher), [](M& m) { m.updateDisplayFailure("échec"); },
         [](M& m) { m.updateDisplayFailure(std::nullopt); }},
        {"knownPeers", true, counting(&M::knownPeersPublisher), [](M& m) { m.updateKnownPeers({known("a")}); },
         [](M& m) { m.updateKnownPeers({}); }},
        {"wifiSetup", true, counting(&M::wifiSetupPublisher),
         [](M& m) { m.updateWifiSetup(WifiSetup::inProgress(screen("s1"))); },
         [](M& m) { m.updateWifiSetup(WifiSetup::ready(screen("s1"))); }},
        {"screenKeepsKey", true, counting(&M::screenKeepsKeyPublisher), [](M& m) { m.updateScreenKeepsKey(false); },
         [](M& m) { m.updateScreenKeepsKey(true); }},
        {"needsCable", true, counting(&M::needsCablePublisher), [](M& m) { m.updateNeedsCable({known("a")}); },
         [](M& m) { m.updateNeedsCable({}); }},
        {"reachableOnWifi", true, counting(&M::reachableOnWifiPublisher),
         [](M& m) { m.updateReachableOnWifi({known("a")}); }, [](M& m) { m.updateReachableOnWifi({}); }},
        {"seenUnpaired", true, counting(&M::seenUnpairedPublisher), [](M& m) { m.updateSeenUnpaired({screen("u")}); },
         [](M& m) { m.updateSeenUnpaired({}); }},
        {"forgetFailure", true, counting(&M::forgetFailurePublisher), [](M& m) { m.updateForgetFailure("screen-1"); },
         [](M& m) { m.updateForgetFailure(std::nullopt); }},
        {"localNetworkDenied", true, counting(&M::localNetworkDeniedPublisher),
         [](M& m) { m.updateLocalNetworkDenied(true); }, [](M& m) { m.updateLocalNetworkDenied(false); }},
        {"displayMode", false, counting(&M::displayModePublisher),
         [](M& m) { m.updateDisplayMode(DisplayModeRequest::mirror); },
         [](M& m) { m.updateDisplayMode(DisplayModeRequest::extend); }},
        {"displaySize", false, counting(&M::displaySizePublisher),
         [](M& m) { m.updateDisplaySize(DisplaySize::larger); },
         [](M& m) { m.updateDisplaySize(DisplaySize::standard); }},
    };
}

} // namespace

// These values are also the baseline for the change-only properties: writing one of them to a new
// monitor publishes nothing.
TEST(SessionMonitor, NewMonitorHoldsTheInitialValues) {
    SessionMonitor m;
    EXPECT_EQ(m.state(), SessionState::stopped());
    EXPECT_EQ(m.peerName(), std::nullopt);
    EXPECT_EQ(m.figures(), (SessionFigures{0, 0, 0, 0, 0}));
    EXPECT_EQ(m.peer(), std::nullopt);
    EXPECT_EQ(m.hostStatus(), std::nullopt);
    EXPECT_FALSE(m.displayRequested());
    EXPECT_EQ(m.displayFailure(), std::nullopt);
    EXPECT_TRUE(m.knownPeers().empty());
    EXPECT_EQ(m.wifiSetup(), WifiSetup::idle());
    EXPECT_EQ(m.screenKeepsKey(), std::nullopt);
    EXPECT_TRUE(m.needsCable().empty());
    EXPECT_TRUE(m.reachableOnWifi().empty());
    EXPECT_TRUE(m.seenUnpaired().empty());
    EXPECT_EQ(m.forgetFailure(), std::nullopt);
    EXPECT_FALSE(m.localNetworkDenied());
    EXPECT_EQ(m.displayMode(), DisplayModeRequest::extend);
    EXPECT_EQ(m.displaySize(), DisplaySize::standard);
}

TEST(SessionMonitor, EachPropertyPublishesCurrentValueThenWritesByItsChangeRule) {
    for (const auto& c : propertyCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets its own monitor, so writes from one property cannot add to the counts of
        // another.
        SessionMonitor m;
        int deliveries = 0;
        int announcements = 0;
        // Unlike the property publishers, objectWillChange sends nothing on subscription, so
        // announcements are compared without subtracting one.
        Subscription will = m.objectWillChange().subscribe([&] { ++announcements; });
        Subscription sub = c.subscribe(m, deliveries);
        EXPECT_EQ(deliveries, 1); // the current value, at once

        c.writeA(m);
        c.writeA(m);
        c.writeB(m);
        // With writes A, A, B, state delivers 3 times; wifiSetup drops the repeated A and delivers
        // 2 times. The peer row announces 2 * 3 = 6 times. Its writeB also clears the key flag,
        // but that flag is still unknown here, so it adds no announcement.
        const int expected = c.onChangeOnly ? 2 : 3;
        EXPECT_EQ(deliveries - 1, expected);
        // Writing peer also writes peerName: two announcements per write.
        EXPECT_EQ(announcements, std::string(c.name) == "peer" ? 2 * expected : expected);

        sub.cancel();
        // A differs from the B just stored, so even a change-only property would publish this
        // write. The steady count therefore comes from the cancel and not from the change rule.
        c.writeA(m);
        EXPECT_EQ(deliveries - 1, expected);
    }
}

// A write delivers the new value first and stores it afterwards. A subscriber must use the value
// it is handed, because the getter still returns the old one during the call.
TEST(SessionMonitor, SubscriberReadingDuringDeliverySeesThePreviousValue) {
    SessionMonitor m;
    std::vector<std::pair<std::string, std::string>> seen; // delivered, read from the monitor
    Subscription state = m.statePublisher().subscribe(
        [&](const SessionState& s) { seen.emplace_back(s.label(), m.state().label()); });
    m.updateState(SessionState::searching());
    // The repeat is needed to see the first write stored: its delivery reads searching from the
    // monitor, where the first one read stopped.
    m.updateState(SessionState::searching());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"stopped", "stopped"}, {"searching", "stopped"}, {"searching", "searching"}}));

    // The same order holds for a change-only property, which compares before it delivers. Once the
    // update has returned, the getter gives the new value.
    std::vector<std::string> setup;
    Subscription wifi = m.wifiSetupPublisher().subscribe(
        [&](const WifiSetup& w) { setup.push_back(w.label() + "/" + m.wifiSetup().label()); });
    m.updateWifiSetup(WifiSetup::refused(screen("s"), WifiSetupRefusal::busy));
    EXPECT_EQ(setup, (std::vector<std::string>{"idle/idle", "refused(busy)/idle"}));
    EXPECT_EQ(m.wifiSetup().label(), "refused(busy)");
}

TEST(SessionMonitor, WillChangeComesBeforeTheValueAndNotForAnUnchangedWrite) {
    SessionMonitor m;
    std::vector<std::string> order;
    Subscription will = m.objectWillChange().subscribe([&] { order.push_back("will"); });
    Subscription keeps = m.screenKeepsKeyPublisher().subscribe(
        [&](const std::optional<bool>& v) { order.push_back(v ? (*v ? "true" : "false") : "none"); });
    m.updateScreenKeepsKey(std::nullopt); // unknown to unknown: nothing
    // Unknown and false are different values, so this write publishes. The equal write after it
    // gives neither an announcement nor a delivery.
    m.updateScreenKeepsKey(false);
    m.updateScreenKeepsKey(false);
    m.updateScreenKeepsKey(std::nullopt);
    EXPECT_EQ(order, (std::vector<std::string>{"none", "will", "false", "will", "none"}));
}

// One updatePeer call can touch three properties, in the order peer, peerName, screenKeepsKey. The
// flag is touched only when the peer becomes nullopt.
TEST(SessionMonitor, UpdatePeerWritesPeerThenNameAndClearsAKnownKeyFlagOnlyWhenThePeerGoes) {
    SessionMonitor m;
    std::vector<std::string> order;
    Subscription p = m.peerPublisher().subscribe(
        [&](const std::optional<PeerInfo>& v) { order.push_back("peer:" + (v ? v->id : "-")); });
    Subscription n = m.peerNamePublisher().subscribe(
        [&](const std::optional<std::string>& v) { order.push_back("name:" + v.value_or("-")); });
    Subscription k = m.screenKeepsKeyPublisher().subscribe([&](const std::optional<bool>& v) {
        order.push_back(std::string("keeps:") + (v ? (*v ? "yes" : "no") : "-"));
    });
    // Drops the three deliveries made on subscription, so the list below starts with the first
    // write.
    order.clear();

    // The flag must be known before the peer goes, or its clearing would publish nothing. The
    // arrival of a peer leaves it as it is.
    m.updateScreenKeepsKey(true);
    m.updatePeer(screen("s1", "iPad de Léa"));
    EXPECT_EQ(m.screenKeepsKey(), true);
    m.updatePeer(std::nullopt);
    m.updatePeer(std::nullopt); // the flag is already unknown: nothing for it
    // The eight entries are one for the flag, two for the arrival, three for the first removal and
    // two for the second. Peer and name publish again on the second removal because they publish
    // on each write.
    EXPECT_EQ(order, (std::vector<std::string>{"keeps:yes", "peer:s1", "name:iPad de Léa", "peer:-", "name:-",
                                               "keeps:-", "peer:-", "name:-"}));
    EXPECT_EQ(m.peerName(), std::nullopt);
}

// Equality covers the order of the entries and their optional fields, so a list with the same ids
// can still count as changed.
TEST(SessionMonitor, ListsCompareInOrderAndKindsExactly) {
    SessionMonitor m;
    int count = 0;
    Subscription s = m.knownPeersPublisher().subscribe([&](const std::vector<KnownPeer>&) { ++count; });
    m.updateKnownPeers({known("a"), known("b")});
    m.updateKnownPeers({known("a"), known("b")});
    // One delivery on subscription and one for the first list; the identical second list adds
    // none.
    EXPECT_EQ(count, 2);
    m.updateKnownPeers({known("b"), known("a")}); // same screens, another order
    EXPECT_EQ(count, 3);
    m.updateKnownPeers({known("b"), known("a", std::nullopt)}); // a kind became unknown
    EXPECT_EQ(count, 4);
    m.updateKnownPeers({known("b"), known("a", std::nullopt)});
    EXPECT_EQ(count, 4);

    int unpaired = 0;
    Subscription u = m.seenUnpairedPublisher().subscribe([&](const std::vector<PeerInfo>&) { ++unpaired; });
    m.updateSeenUnpaired({screen("x")});
    PeerInfo noModel = screen("x");
    // The id and name stay the same, so the missing model alone makes this list differ from the
    // one before. The total of 3 is the initial empty list, the full entry and this one.
    noModel.model = std::nullopt;
    m.updateSeenUnpaired({noModel});
    m.updateSeenUnpaired({noModel});
    EXPECT_EQ(unpaired, 3);
}

// Clearing an already clear failure is silent, and so is repeating the same text. A second failure
// with the same text is heard only if another value was written in between.
TEST(SessionMonitor, ForgetFailureTransitions) {
    SessionMonitor m;
    std::vector<std::string> seen;
    Subscription s = m.forgetFailurePublisher().subscribe(
        [&](const std::optional<std::string>& v) { seen.push_back(v.value_or("-")); });
    m.updateForgetFailure(std::nullopt);
    m.updateForgetFailure("screen-1");
    m.updateForgetFailure("screen-1");
    m.updateForgetFailure("screen-2");
    m.updateForgetFailure(std::nullopt);
    EXPECT_EQ(seen, (std::vector<std::string>{"-", "screen-1", "screen-2", "-"}));
}

TEST(SessionMonitor, FiguresWithNaNAlwaysPublish) {
    SessionMonitor m;
    int count = 0;
    Subscription s = m.figuresPublisher().subscribe([&](const SessionFigures&) { ++count; });
    SessionFigures nan{std::nan(""), 0, 0, 0, 0};
    // NaN is unequal to itself, so the figures are too. A change test on them would never find a
    // repeat; figures publish on each write anyway, giving 1 + 2 = 3 deliveries.
    EXPECT_NE(nan, nan);
    m.updateFigures(nan);
    m.updateFigures(nan);
    EXPECT_EQ(count, 3);
}

TEST(SessionMonitor, WritesHandedToTheMainThreadLandInTheOrderTheyWereMade) {
    ManualDispatcher dispatcher;
    auto engine = dispatcher.makeQueue("kestrion.moteur");
    SessionMonitor m;
    std::vector<std::string> labels;
    Subscription s = m.statePublisher().subscribe([&](const SessionState& v) { labels.push_back(v.label()); });

    // The job borrows the test's locals, which live until runUntilIdle has returned. Each posted
    // write copies its state instead, since it may run after the loop variable is gone.
    engine->async([&] {
        for (auto state : {SessionState::searching(), SessionState::connecting(LinkKind::wifi),
                           SessionState::linked(LinkKind::wifi)})
            dispatcher.main().post([&m, state] { m.updateState(state); });
    });
    dispatcher.runUntilIdle();
    EXPECT_EQ(labels, (std::vector<std::string>{"stopped", "searching", "connecting(wifi)", "linked(wifi)"}));
}

struct WifiLabelCase {
    WifiSetup value;
    const char* label;
};

// The label leaves the peer out and adds a reason for refusals alone, so two unequal values can
// share a label.
TEST(WifiSetup, LabelsEqualityAndRefusalTexts) {
    const PeerInfo s = screen("s1");
    const WifiLabelCase cases[] = {
        {WifiSetup::inProgress(s), "inProgress"},
        {WifiSetup::waitingForScreen(s), "waitingForScreen"},
        {WifiSetup::replaceRequested(s), "replaceRequested"},
        {WifiSetup::ready(s), "ready"},
        {WifiSetup::refused(s, WifiSetupRefusal::timeout), "refused(timeout)"},
        {WifiSetup::refused(s, WifiSetupRefusal::macKeychain), "refused(macKeychain)"},
        {WifiSetup::storedHere(s), "storedHere"},
        {WifiSetup::failed(s), "failed"},
        {WifiSetup::idle(), "idle"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.label(), c.label);

    EXPECT_NE(WifiSetup::inProgress(s), WifiSetup::waitingForScreen(s));
    EXPECT_NE(WifiSetup::refused(s, WifiSetupRefusal::busy), WifiSetup::refused(s, WifiSetupRefusal::full));
    EXPECT_EQ(WifiSetup::refused(s, WifiSetupRefusal::busy), WifiSetup::refused(s, WifiSetupRefusal::busy));
    // The whole peer is compared and not just its id. The same screen under a new name is
    // therefore a change for the wifiSetup publisher.
    EXPECT_NE(WifiSetup::ready(screen("s1")), WifiSetup::ready(screen("s1", "autre nom")));
    EXPECT_EQ(WifiSetup::idle(), WifiSetup());
    EXPECT_EQ(WifiSetup::ready(s).peer(), s);
    EXPECT_EQ(WifiSetup::idle().peer(), std::nullopt);

    for (WifiSetupRefusal r : allWifiSetupRefusals) EXPECT_EQ(wifiSetupRefusalFromRaw(rawValue(r)), r);
    // The conversion ignores neither case nor extra text: macKeyChain fails on one capital, and a
    // full label such as refused(busy) is no raw value.
    for (const char* text : {"Declined", "DECLINED", "", "macKeyChain", "refused(busy)"})
        EXPECT_EQ(wifiSetupRefusalFromRaw(text), std::nullopt) << text;
}
