/*
 * Converts the end of a session to and from a JSON object whose "reason" field holds the raw text
 * of the reason.
 */
#include "kit/SessionEnd.h"

#include "kit/JsonPayload.h"

namespace kestrion {

WireMessage SessionEnd::wireMessage() const {
    JsonPayload::Json object = JsonPayload::Json::object();
    object["reason"] = rawValue(reason);
    return WireMessage(MessageType::sessionEnd, 0, JsonPayload::bytes(object));
}

std::optional<SessionEnd> SessionEnd::decode(std::span<const std::uint8_t> payload) {
    const auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;
    const auto reason = JsonPayload::text(*object, "reason");
    if (!reason) return std::nullopt;
    // Text other than the user reason decodes as failed, so an unknown reason still yields a
    // SessionEnd.
    return SessionEnd{*reason == rawValue(SessionEndReason::user) ? SessionEndReason::user : SessionEndReason::failed};
}

} // namespace kestrion
