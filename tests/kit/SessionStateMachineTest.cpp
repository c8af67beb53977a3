/*
 * Checks which moves between session states are accepted, and what an accepted or refused move
 * does to the machine. A move goes through apply: if accepted it replaces state and sets since,
 * otherwise both stay as they were. The expected rules are a table written out here and compared
 * with SessionState::allows and apply for each pair of cases. Further tests cover the source of
 * the dates, the labels and raw texts of the values, and the default timings.
 */
#include "kit/SessionStateMachine.h"
#include "kit/SessionTimings.h"

#include "platform/clock/VirtualClock.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace kestrion;
using namespace std::chrono_literals;

namespace {

using C = SessionState::Case;

// One representative state per case, with a payload that differs from the
// payloads used as sources so that payloads are seen to play no part.
SessionState target(C c) {
    // With no default branch, a compiler that warns about unhandled enumerators can point out a
    // case that is missing here.
    switch (c) {
    case C::connecting: return SessionState::connecting(LinkKind::wifi);
    case C::linked: return SessionState::linked(LinkKind::wifi);
    case C::inSession: return SessionState::inSession(LinkKind::wifi);
    case C::recovering: return SessionState::recovering(LossReason::timeout);
    case C::lost: return SessionState::lost(LossReason::timeout);
    case C::stopped: return SessionState::stopped();
    case C::searching: return SessionState::searching();
    }
    return SessionState::stopped();
}

// Where a case has a payload, it differs from the one in target: cable against wifi, silence or
// refused against timeout. Stopped and searching have none, so for those two the source equals the
// target.
SessionState source(C c) {
    switch (c) {
    case C::connecting: return SessionState::connecting(LinkKind::cable);
    case C::linked: return SessionState::linked(LinkKind::cable);
    case C::inSession: return SessionState::inSession(LinkKind::cable);
    case C::recovering: return SessionState::recovering(LossReason::silence);
    case C::lost: return SessionState::lost(LossReason::refused);
    case C::stopped: return SessionState::stopped();
    case C::searching: return SessionState::searching();
    }
    return SessionState::stopped();
}

// This order gives both the rows and the columns of the table below, so a change here must be made
// there too. For example, legal[0][6] is 1: connecting may follow searching. legal[0][5] is 0: it
// may not follow stopped.
constexpr std::array<C, 7> allCases{C::connecting, C::linked,  C::inSession, C::recovering,
                                    C::lost,       C::stopped, C::searching};

// Rows: target; columns: source, in the order of allCases.
//                     conn link inSe reco lost stop sear
constexpr bool legal[7][7] = {
    /* connecting */ {0, 0, 0, 1, 0, 0, 1},
    /* linked     */ {1, 0, 1, 0, 0, 0, 0},
    /* inSession  */ {0, 1, 0, 0, 0, 0, 0},
    /* recovering */ {1, 1, 1, 0, 0, 0, 0},
    /* lost       */ {1, 1, 1, 1, 0, 0, 1},
    /* stopped    */ {1, 1, 1, 1, 1, 1, 1},
    /* searching  */ {1, 1, 0, 0, 1, 1, 0},
};

// Writes the state directly and so bypasses the transition rules. This lets a test start from a
// case that a new machine could reach only through several moves, with since still at the given
// date.
SessionStateMachine machineIn(const SessionState& state, SessionStateMachine::Date at) {
    SessionStateMachine machine(at);
    machine.state = state;
    return machine;
}

} // namespace

TEST(SessionStateMachine, TransitionTableWholeWithPayloadsIgnored) {
    // Fixed dates keep the test independent of the real clock. The 5 s gap lets an accepted move
    // show in since.
    const auto start = std::chrono::system_clock::time_point{} + 1000h;
    const auto later = start + 5s;
    for (std::size_t t = 0; t < allCases.size(); ++t) {
        for (std::size_t f = 0; f < allCases.size(); ++f) {
            SCOPED_TRACE(target(allCases[t]).label() + " from " + source(allCases[f]).label());
            // The target comes first and the source second, the same order as the table's indices.
            // Swapped arguments would read the table across its diagonal.
            EXPECT_EQ(SessionState::allows(target(allCases[t]), source(allCases[f])), legal[t][f]);

            // A fresh machine for each pair, because an accepted move would change the source of
            // the next one.
            SessionStateMachine machine = machineIn(source(allCases[f]), start);
            const SessionState wanted = target(allCases[t]);
            // stopped→stopped and searching→searching are equal states: always refused.
            const bool expected = legal[t][f] && !(wanted == machine.state);
            // The equality condition decides just one pair. For stopped to stopped the table holds
            // 1, so allows says yes while apply refuses; searching to searching is already 0 in
            // the table.
            EXPECT_EQ(machine.apply(wanted, later), expected);
            EXPECT_EQ(machine.state, expected ? wanted : source(allCases[f]));
            EXPECT_EQ(machine.since, expected ? later : start);
        }
    }
}

// A payload cannot change within a case. Going from inSession(cable) to inSession(wifi) takes a
// detour such as linked(wifi), which the table permits in both directions.
TEST(SessionStateMachine, SameCaseOtherPayloadIsRefused) {
    const std::array<std::pair<SessionState, SessionState>, 5> moves{{
        {SessionState::lost(LossReason::silence), SessionState::lost(LossReason::timeout)},
        {SessionState::recovering(LossReason::closed), SessionState::recovering(LossReason::silence)},
        {SessionState::connecting(LinkKind::cable), SessionState::connecting(LinkKind::wifi)},
        {SessionState::linked(LinkKind::cable), SessionState::linked(LinkKind::wifi)},
        {SessionState::inSession(LinkKind::cable), SessionState::inSession(LinkKind::wifi)},
    }};
    const auto start = std::chrono::system_clock::time_point{} + 10h;
    for (const auto& [from, to] : moves) {
        SCOPED_TRACE(from.label() + " -> " + to.label());
        SessionStateMachine machine = machineIn(from, start);
        EXPECT_FALSE(machine.apply(to, start + 1s));
        EXPECT_EQ(machine.state, from);
        EXPECT_EQ(machine.since, start);
    }
}

TEST(SessionStateMachine, NewMachineIsStoppedSinceNowAndDatesComeFromTheProcessClock) {
    VirtualClock clock;
    // Must be in place before the machine is built, since the default constructor already takes
    // its date from the process clock.
    ScopedProcessClock scoped(clock);
    SessionStateMachine machine;
    EXPECT_EQ(machine.state, SessionState::stopped());
    EXPECT_EQ(machine.since, clock.now());
    const auto created = machine.since;

    clock.advance(2s);
    // The two refusals have different grounds: the first asks for an equal state, the second for a
    // move the table forbids. Neither touches since, although the clock has moved on by 2 s.
    EXPECT_FALSE(machine.apply(SessionState::stopped()));
    EXPECT_FALSE(machine.apply(SessionState::connecting(LinkKind::cable)));
    EXPECT_EQ(machine.since, created);

    EXPECT_TRUE(machine.apply(SessionState::searching()));
    EXPECT_EQ(machine.since, created + 2s);

    // A step of the wall clock shows in `since`: it is a date, not a stamp.
    clock.stepDate(-1h);
    // The new date is created + 2s - 1h, earlier than the one it replaces. Code that subtracts two
    // since values must therefore expect a negative result.
    EXPECT_TRUE(machine.apply(SessionState::connecting(LinkKind::wifi)));
    EXPECT_EQ(machine.since, clock.now());
    // The machine was connecting over wifi, yet linked over cable is accepted: the rule looks at
    // cases, and the payload is taken from the requested state.
    EXPECT_TRUE(machine.apply(SessionState::linked(LinkKind::cable)));
    EXPECT_EQ(machine.state, SessionState::linked(LinkKind::cable));
}

TEST(SessionState, LabelsAndPayloads) {
    const std::array<std::pair<SessionState, std::string>, 11> cases{{
        {SessionState::connecting(LinkKind::cable), "connecting(cable)"},
        {SessionState::linked(LinkKind::wifi), "linked(wifi)"},
        {SessionState::inSession(LinkKind::wifi), "inSession(wifi)"},
        {SessionState::recovering(LossReason::protocolError), "recovering(protocolError)"},
        {SessionState::recovering(LossReason::silence), "recovering(silence)"},
        {SessionState::lost(LossReason::closed), "lost(closed)"},
        {SessionState::lost(LossReason::refused), "lost(refused)"},
        {SessionState::lost(LossReason::timeout), "lost(timeout)"},
        {SessionState::lost(LossReason::stopped), "lost(stopped)"},
        {SessionState::stopped(), "stopped"},
        {SessionState::searching(), "searching"},
    }};
    for (const auto& [state, label] : cases) EXPECT_EQ(state.label(), label);

    EXPECT_EQ(SessionState::linked(LinkKind::wifi).linkKind(), LinkKind::wifi);
    // An accessor gives nullopt when the state carries no payload of that kind, so callers must
    // check before using the result.
    EXPECT_EQ(SessionState::linked(LinkKind::wifi).lossReason(), std::nullopt);
    EXPECT_EQ(SessionState::lost(LossReason::timeout).lossReason(), LossReason::timeout);
    EXPECT_EQ(SessionState::searching().linkKind(), std::nullopt);
    // The same reason under two cases gives two different states.
    EXPECT_NE(SessionState::recovering(LossReason::closed), SessionState::lost(LossReason::closed));
}

TEST(SessionState, RawValuesConvertOnlyWhenExact) {
    for (LinkKind kind : {LinkKind::cable, LinkKind::wifi}) EXPECT_EQ(linkKindFromRaw(rawValue(kind)), kind);
    for (LossReason reason : allLossReasons) EXPECT_EQ(lossReasonFromRaw(rawValue(reason)), reason);

    // Nothing is trimmed or folded to another case, so a stray space is enough to fail. Among the
    // reasons below, lost(silence) is a label and not a raw value.
    for (const char* text : {"Cable", "CABLE", "", " cable", "wifi ", "Wi-Fi"})
        EXPECT_EQ(linkKindFromRaw(text), std::nullopt) << '"' << text << '"';
    for (const char* text : {"protocolerror", "ProtocolError", "", "timeout(", "lost(silence)"})
        EXPECT_EQ(lossReasonFromRaw(text), std::nullopt) << '"' << text << '"';
}

TEST(SessionTimings, Defaults) {
    const SessionTimings t;
    EXPECT_EQ(t.pingInterval, 0.5);
    EXPECT_EQ(t.silenceLimit, 3);
    EXPECT_EQ(t.helloLimit, 3);
    EXPECT_EQ(t.showConnectingAfter, 1);
    EXPECT_EQ(t.cableFailureAfter, 15);
    EXPECT_EQ(t.wifiFailureAfter, 20);
    EXPECT_EQ(t.recoveryWindow, 30);
    EXPECT_EQ(t.retryInterval, 1);
    // The fields are plain numbers of seconds and duration converts them: 0.5 becomes 500 ms. With
    // these defaults, six ping intervals fit into the silence limit.
    EXPECT_EQ(SessionTimings::duration(t.pingInterval), 500ms);
}
