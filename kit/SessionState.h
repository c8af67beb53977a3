#pragma once

#include "kit/LinkKind.h"
#include "kit/LossReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrion {

// The host's whole life with a screen in one value. Equal when case and payload are equal.
class SessionState {
public:
    enum class Case : std::uint8_t { connecting, linked, inSession, recovering, lost, stopped, searching };

    static SessionState connecting(LinkKind kind) { return {Case::connecting, kind}; }
    static SessionState linked(LinkKind kind) { return {Case::linked, kind}; }
    static SessionState inSession(LinkKind kind) { return {Case::inSession, kind}; }
    static SessionState recovering(LossReason reason) { return {Case::recovering, reason}; }
    static SessionState lost(LossReason reason) { return {Case::lost, reason}; }
    static SessionState stopped() { return {Case::stopped, std::monostate{}}; }
    static SessionState searching() { return {Case::searching, std::monostate{}}; }

    Case which() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    // The link kind of connecting, linked and inSession.
    std::optional<LinkKind> linkKind() const;
    // The reason of recovering and lost.
    std::optional<LossReason> lossReason() const;

    // "connecting(cable)", "lost(timeout)", "searching": no blank anywhere.
    std::string label() const;

    // Whether `target` may be entered from `from`; looks at the cases only.
    static bool allows(const SessionState& target, const SessionState& from);
    static bool allows(Case target, Case from);

    bool operator==(const SessionState&) const = default;

private:
    using Payload = std::variant<std::monostate, LinkKind, LossReason>;
    SessionState(Case c, Payload p) : case_(c), payload_(p) {}

    Case case_;
    Payload payload_;
};

std::string_view caseName(SessionState::Case c);

} // namespace kestrion
