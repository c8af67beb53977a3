/*
 * Writes the key hand-over message as a JSON object and reads it back under strict checks. The
 * step travels as text, and text and stepFromText are the two directions of that mapping. decode
 * works from the outside in: size, JSON, step, then each optional field, and the first failure
 * discards the whole message.
 */
#include "kit/WifiKeyMessage.h"

#include "kit/Base64.h"
#include "kit/JsonPayload.h"
#include "kit/WifiKeys.h"
#include "platform/text/UnicodeText.h"

namespace kestrion {

// Checks nothing: a key of the wrong length is accepted here and only turned down when the other
// side decodes it.
WifiKeyMessage::WifiKeyMessage(Step step, std::optional<std::vector<std::uint8_t>> key,
                               std::optional<std::string> reason, std::optional<bool> kept)
    : step(step), key(std::move(key)), reason(std::move(reason)), kept(kept) {}

std::string_view WifiKeyMessage::text(Step step) {
    switch (step) {
    case Step::offer: return "offer";
    case Step::pending: return "pending";
    case Step::stored: return "stored";
    case Step::refused: return "refused";
    case Step::done: return "done";
    case Step::status: return "status";
    }
    return {};
}

// Searches through text(), so the spellings stand in one place. A new step must be added to this
// list too, or it can be sent but not read.
std::optional<WifiKeyMessage::Step> WifiKeyMessage::stepFromText(std::string_view text) {
    for (auto step : {Step::offer, Step::pending, Step::stored, Step::refused, Step::done, Step::status}) {
        if (WifiKeyMessage::text(step) == text) return step;
    }
    return std::nullopt;
}

WireMessage WifiKeyMessage::wireMessage() const {
    JsonPayload::Json object = JsonPayload::Json::object();
    object["step"] = std::string(text(step));
    if (key) object["key"] = Base64::encode(*key);
    if (reason) object["reason"] = *reason;
    if (kept) object["kept"] = *kept;
    return WireMessage(MessageType::wifiKey, 0, JsonPayload::bytes(object));
}

std::optional<WifiKeyMessage> WifiKeyMessage::decode(std::span<const std::uint8_t> payload) {
    // Checked before parsing, so an oversized payload costs no JSON work.
    if (payload.size() > maximumPayload) return std::nullopt;
    auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;

    auto stepText = JsonPayload::text(*object, "step");
    if (!stepText) return std::nullopt;
    auto step = stepFromText(*stepText);
    if (!step) return std::nullopt;
    WifiKeyMessage message(*step);

    // Absent and null both leave the field unset; any other value must have the right type and
    // length.
    if (!JsonPayload::isAbsentOrNull(*object, "key")) {
        auto encoded = JsonPayload::text(*object, "key");
        if (!encoded) return std::nullopt;
        auto bytes = Base64::decode(*encoded);
        if (!bytes || bytes->size() != WifiKeys::keySize) return std::nullopt;
        message.key = std::move(*bytes);
    }
    if (!JsonPayload::isAbsentOrNull(*object, "reason")) {
        auto reason = JsonPayload::text(*object, "reason");
        if (!reason) return std::nullopt;
        message.reason = unicode::firstCharacters(*reason, maximumReasonCharacters);
    }
    if (!JsonPayload::isAbsentOrNull(*object, "kept")) {
        auto kept = JsonPayload::boolean(*object, "kept");
        if (!kept) return std::nullopt;
        message.kept = *kept;
    }
    // No field is tied to a step: an offer without a key decodes, so the caller must check that
    // the key is there.
    return message;
}

} // namespace kestrion
