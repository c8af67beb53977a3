/*
 * Carries the host's status as a JSON object of raw names plus one boolean. Both directions use
 * the same keys, so a key renamed in wireMessage must change in decode too, where the mismatch
 * would show only as a default value.
 */
#include "kit/HostStatus.h"

#include "kit/JsonPayload.h"

namespace kestrion {

namespace {

using JsonPayload::Json;

// A missing key and a name that fromRaw does not know give the same result: "top" for displaySide
// reads as if the key were absent.
template <typename E>
std::optional<E> known(const Json& object, const char* key, std::optional<E> (*fromRaw)(std::string_view)) {
    const auto text = JsonPayload::text(object, key);
    return text ? fromRaw(*text) : std::nullopt;
}

} // namespace

WireMessage HostStatus::wireMessage() const {
    Json object = Json::object();
    object["screenRecording"] = rawValue(screenRecording);
    object["input"] = rawValue(input);
    object["update"] = rawValue(update);
    if (displayMode) object["displayMode"] = rawValue(*displayMode);
    if (displaySize) object["displaySize"] = rawValue(*displaySize);
    if (displaySide) object["displaySide"] = rawValue(*displaySide);
    object["pointer"] = pointer;
    return WireMessage(MessageType::hostStatus, 0, JsonPayload::bytes(object));
}

std::optional<HostStatus> HostStatus::decode(std::span<const std::uint8_t> payload) {
    const auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;
    // An empty object is a valid status: both permissions unknown, no update, no display settings,
    // pointer false.
    HostStatus status;
    status.screenRecording =
        known(*object, "screenRecording", permissionStateFromRaw).value_or(PermissionState::unknown);
    status.input = known(*object, "input", permissionStateFromRaw).value_or(PermissionState::unknown);
    status.update = known(*object, "update", updateStateFromRaw).value_or(UpdateState::none);
    status.displayMode = known(*object, "displayMode", displayModeRequestFromRaw);
    status.displaySize = known(*object, "displaySize", displaySizeFromRaw);
    status.displaySide = known(*object, "displaySide", displaySideFromRaw);
    status.pointer = JsonPayload::boolean(*object, "pointer").value_or(false);
    return status;
}

} // namespace kestrion
