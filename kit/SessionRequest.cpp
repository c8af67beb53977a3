/*
 * Turns a display request into a JSON wire message and back, insisting on a readable mode but
 * letting the other fields be empty.
 */
#include "kit/SessionRequest.h"

#include "kit/JsonPayload.h"

namespace kestrion {

WireMessage SessionRequest::wireMessage() const {
    JsonPayload::Json object = JsonPayload::Json::object();
    object["mode"] = rawValue(mode);
    // An empty field is left out of the object, so decode finds nothing under that key and leaves
    // it empty too.
    if (size) object["size"] = rawValue(*size);
    if (width) object["width"] = *width;
    if (height) object["height"] = *height;
    if (side) object["side"] = rawValue(*side);
    return WireMessage(MessageType::sessionRequest, 0, JsonPayload::bytes(object));
}

std::optional<SessionRequest> SessionRequest::decode(std::span<const std::uint8_t> payload) {
    const auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;
    const auto modeText = JsonPayload::text(*object, "mode");
    // A missing text and an unknown one both end up empty here, so the single check below refuses
    // either.
    const auto mode = modeText ? displayModeRequestFromRaw(*modeText) : std::nullopt;
    if (!mode) return std::nullopt;
    SessionRequest request;
    request.mode = *mode;
    if (const auto size = JsonPayload::text(*object, "size")) request.size = displaySizeFromRaw(*size);
    request.width = JsonPayload::integer(*object, "width");
    request.height = JsonPayload::integer(*object, "height");
    if (const auto side = JsonPayload::text(*object, "side")) request.side = displaySideFromRaw(*side);
    return request;
}

} // namespace kestrion
