/*
 * Turns a hello into its JSON payload and back, and derives the peer's identity from it. Writing
 * puts the fields out unaltered, while reading passes the free texts through sanitizedName, so a
 * decoded hello can differ from the one sent. Once the payload is an object, only the protocol
 * number and the role can make decode give up; the other fields fall back to empty or absent.
 * peerInfo then fills a missing id or kind from the name and the role.
 */
#include "kit/Hello.h"

#include "kit/JsonPayload.h"
#include "kit/ProtocolV1.h"
#include "kit/SanitizedName.h"

#include <cmath>

namespace kestrion {

namespace {

using JsonPayload::Json;

std::optional<std::string> sanitizedText(const Json& object, const char* key) {
    auto value = JsonPayload::text(object, key);
    if (!value) return std::nullopt;
    return sanitizedName(*value);
}

std::optional<ScreenDescription> screenOf(const Json& object) {
    const Json* screen = JsonPayload::field(object, "screen");
    if (!screen || !screen->is_object()) return std::nullopt;
    const auto width = JsonPayload::integer(*screen, "width");
    const auto height = JsonPayload::integer(*screen, "height");
    const auto scale = JsonPayload::number(*screen, "scale");
    // The three numbers stand or fall together: a width and height without a scale read as no
    // screen at all.
    if (!width || !height || !scale) return std::nullopt;
    return ScreenDescription{*width, *height, *scale};
}

} // namespace

Hello::Hello(PeerRole role, std::string app, std::string name, std::optional<ScreenDescription> screen,
             std::optional<std::string> id, std::optional<DeviceType> kind, std::optional<std::string> model)
    : protocol(ProtocolV1::version), role(role), app(std::move(app)), name(std::move(name)), screen(screen),
      id(std::move(id)), kind(kind), model(std::move(model)) {}

WireMessage Hello::wireMessage() const {
    Json object = Json::object();
    object["protocol"] = protocol;
    object["role"] = rawValue(role);
    object["app"] = app;
    object["name"] = name;
    if (screen) {
        // JSON cannot express infinity or NaN, so a non-finite scale empties the whole payload
        // instead of dropping just the screen.
        if (!std::isfinite(screen->scale)) return WireMessage(MessageType::hello, 0, {});
        object["screen"] = Json{{"width", screen->width}, {"height", screen->height}, {"scale", screen->scale}};
    }
    if (auth) object["auth"] = *auth;
    if (nonce) object["nonce"] = *nonce;
    if (id) object["id"] = *id;
    if (kind) object["kind"] = rawValue(*kind);
    if (model) object["model"] = *model;
    return WireMessage(MessageType::hello, 0, JsonPayload::bytes(object));
}

std::optional<Hello> Hello::decode(std::span<const std::uint8_t> payload) {
    const auto object = JsonPayload::object(payload);
    if (!object) return std::nullopt;
    const auto protocol = JsonPayload::integer(*object, "protocol");
    const auto roleText = JsonPayload::text(*object, "role");
    const auto role = roleText ? peerRoleFromRaw(*roleText) : std::nullopt;
    if (!protocol || !role) return std::nullopt;

    Hello hello;
    hello.protocol = *protocol;
    hello.role = *role;
    hello.app = sanitizedText(*object, "app").value_or("");
    hello.name = sanitizedText(*object, "name").value_or("");
    hello.screen = screenOf(*object);
    hello.auth = sanitizedText(*object, "auth");
    hello.nonce = sanitizedText(*object, "nonce");
    hello.id = sanitizedText(*object, "id");
    // An unknown kind such as "watch" stays absent without refusing the hello, and peerInfo later
    // picks one from the role.
    if (const auto kind = JsonPayload::text(*object, "kind")) hello.kind = deviceTypeFromRaw(*kind);
    hello.model = sanitizedText(*object, "model");
    return hello;
}

PeerInfo Hello::peerInfo() const {
    PeerInfo info;
    // Peers without an id that share a name end up with the same identity.
    info.id = id ? *id : "sans-identifiant-" + name;
    info.name = name;
    info.kind = kind ? *kind : (role == PeerRole::host ? DeviceType::mac : DeviceType::ipad);
    info.model = model;
    info.app = app;
    return info;
}

} // namespace kestrion
