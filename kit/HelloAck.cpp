/*
 * Writes the answer to a hello as JSON and reads it back. Both directions share the same four
 * keys, but the length limit applies only on reading; writing sends the texts at full length.
 * Unlike a hello, an answer whose optional text has the wrong type is refused as a whole.
 */
#include "kit/HelloAck.h"

#include "kit/JsonPayload.h"
#include "kit/ProtocolV1.h"
#include "platform/text/UnicodeText.h"

namespace kestrion {

namespace {

using JsonPayload::Json;

constexpr std::size_t maxTextCharacters = 64;

// Absent or null is fine; any other non-text value spoils the whole message.
bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    // Leaves out untouched, which in decode's fresh ack means absent, so a null and a missing key
    // read alike.
    if (JsonPayload::isAbsentOrNull(object, key)) return true;
    auto value = JsonPayload::text(object, key);
    if (!value) return false;
    // A longer text is shortened rather than refused: of 70 characters the first 64 are kept.
    out = unicode::firstCharacters(*value, maxTextCharacters);
    return true;
}

} // namespace

HelloAck::HelloAck(bool accepted, std::optional<std::string> reason, std::optional<std::string> auth)
    : protocol(ProtocolV1::version), accepted(accepted), reason(std::move(reason)), auth(std::move(auth)) {}

WireMessage HelloAck::wireMessage() const {
    Json object = Json::object();
    object["protocol"] = protocol;
    object["accepted"] = accepted;
    if (reason) object["reason"] = *reason;
    if (auth) object["auth"] = *auth;
    return WireMessage(MessageType::helloAck, 0, JsonPayload::bytes(object));
}

std::optional<HelloAck> HelloAck::decode(std::span<const std::uint8_t> payload) {
    const auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;
    const auto protocol = JsonPayload::integer(*object, "protocol");
    const auto accepted = JsonPayload::boolean(*object, "accepted");
    if (!protocol || !accepted) return std::nullopt;
    HelloAck ack;
    ack.protocol = *protocol;
    ack.accepted = *accepted;
    // The first failure ends the decoding, and the half-filled ack is dropped with it.
    if (!readOptionalText(*object, "reason", ack.reason) || !readOptionalText(*object, "auth", ack.auth))
        return std::nullopt;
    return ack;
}

} // namespace kestrion
