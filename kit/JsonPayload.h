#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reading and writing of the JSON payloads, with strict token types: an integer
// field takes only an integer token, a boolean only true or false, a text only
// a string; a double field also takes an integer token.
namespace kestrion::JsonPayload {

using Json = nlohmann::ordered_json;

// No payload of ours nests deeper than a few levels; a peer's deeper one is
// refused before parsing, so one frame cannot cost the queue a tree of millions
// of nodes.
inline constexpr std::size_t maxDepth = 16;

// Whether arrays and objects nest at most `limit` deep, brackets inside
// strings not counted. Malformed text is left for the parser to refuse.
inline bool nestsWithin(std::span<const std::uint8_t> payload, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const std::uint8_t byte : payload) {
        if (inString) {
            if (escaped) escaped = false;
            else if (byte == '\\') escaped = true;
            else if (byte == '"') inString = false;
        } else if (byte == '"') {
            inString = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > limit) return false;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The payload parsed as a JSON object; nothing for anything else, or for one
// nested deeper than maxDepth.
inline std::optional<Json> object(std::span<const std::uint8_t> payload) {
    if (!nestsWithin(payload, maxDepth)) return std::nullopt;
    Json value = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// Compact bytes of an object; empty when it cannot be written (a text that is
// not UTF-8). Non-finite numbers are the builder's to refuse.
inline std::vector<std::uint8_t> bytes(const Json& value) {
    try {
        const std::string text = value.dump();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const Json::exception&) {
        return {};
    }
}

inline const Json* field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::int64_t> integer(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

inline std::optional<double> number(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    const double result = value->get<double>();
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

inline std::optional<bool> boolean(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

inline std::optional<std::string> text(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline bool isAbsentOrNull(const Json& object, const char* key) {
    const Json* value = field(object, key);
    return !value || value->is_null();
}

} // namespace kestrion::JsonPayload
