#include "kit/SessionState.h"

namespace kestrion {

std::string_view caseName(SessionState::Case c) {
    using C = SessionState::Case;
    switch (c) {
    case C::connecting: return "connecting";
    case C::linked: return "linked";
    case C::inSession: return "inSession";
    case C::recovering: return "recovering";
    case C::lost: return "lost";
    case C::stopped: return "stopped";
    case C::searching: return "searching";
    }
    return {};
}

std::optional<LinkKind> SessionState::linkKind() const {
    if (const auto* kind = std::get_if<LinkKind>(&payload_)) return *kind;
    return std::nullopt;
}

std::optional<LossReason> SessionState::lossReason() const {
    if (const auto* reason = std::get_if<LossReason>(&payload_)) return *reason;
    return std::nullopt;
}

std::string SessionState::label() const {
    std::string text(caseName(case_));
    // The variant holds one type at a time, so a label gets one pair of brackets, or none as in
    // "stopped".
    if (auto kind = linkKind()) {
        text += '(';
        text += rawValue(*kind);
        text += ')';
    } else if (auto reason = lossReason()) {
        text += '(';
        text += rawValue(*reason);
        text += ')';
    }
    return text;
}

bool SessionState::allows(Case target, Case from) {
    using C = Case;
    switch (target) {
    case C::connecting: return from == C::recovering || from == C::searching;
    case C::linked: return from == C::connecting || from == C::inSession;
    case C::inSession: return from == C::linked;
    case C::recovering: return from == C::connecting || from == C::linked || from == C::inSession;
    case C::lost:
        return from == C::connecting || from == C::linked || from == C::inSession || from == C::recovering ||
               from == C::searching;
    case C::stopped: return true;
    case C::searching: return from == C::connecting || from == C::linked || from == C::lost || from == C::stopped;
    }
    return false;
}

bool SessionState::allows(const SessionState& target, const SessionState& from) {
    return allows(target.which(), from.which());
}

} // namespace kestrion
