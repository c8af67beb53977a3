/*
 * Turns the bytes of a configuration document into a RemoteConfig and answers which features are
 * on. Syntax errors are found by the parser; the helpers then check each value's type and throw
 * DecodeError, which decode catches, so a caller gets a complete configuration or nothing.
 * Optional settings the document leaves out keep the struct's defaults, and a feature without an
 * entry counts as off.
 */
#include "kit/RemoteConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace kestrion {

namespace {

using nlohmann::json;

// Carries the reason from the nested type checks up to decode, which turns it into an empty
// result.
struct DecodeError {
    std::string what;
};

// The library reports is_number_integer() for unsigned values too, hence the two branches. An
// unsigned value above the int64 maximum is refused because the later get would convert it to a
// different number. A literal such as 1.0 is a float and is refused as well.
bool isInteger(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
}

// Absent and null both mean "not given".
const json* given(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::int64_t integer(const json& v, const char* key) {
    if (!isInteger(v)) throw DecodeError{std::string("\"") + key + "\" is not an integer"};
    return v.get<std::int64_t>();
}

bool boolean(const json& v, const char* key) {
    if (!v.is_boolean()) throw DecodeError{std::string("\"") + key + "\" is not a boolean"};
    return v.get<bool>();
}

std::string text(const json& v, const char* key) {
    if (!v.is_string()) throw DecodeError{std::string("\"") + key + "\" is not a string"};
    return v.get<std::string>();
}

const json& object(const json& v, const char* key) {
    if (!v.is_object()) throw DecodeError{std::string("\"") + key + "\" is not an object"};
    return v;
}

RemoteConfig decodeObject(const json& root) {
    if (!root.is_object()) throw DecodeError{"the document is not a JSON object"};
    RemoteConfig config;
    const json* version = given(root, "version");
    if (!version) throw DecodeError{"\"version\" is missing"};
    config.version = integer(*version, "version");

    if (const json* features = given(root, "features")) {
        object(*features, "features");
        // Every value must be a boolean, even under a name this build does not know.
        for (const auto& [name, value] : features->items()) boolean(value, name.c_str());
        // Walks the known keys, so other names are type-checked above but not stored. The get
        // cannot throw here, since that check has covered every value. It also means that a null
        // feature value fails the document, while a null "features" section merely counts as not
        // given.
        for (FeatureKey key : allCases<FeatureKey>()) {
            auto it = features->find(std::string(rawValue(key)));
            if (it != features->end()) config.features[key] = it->get<bool>();
        }
    }

    if (const json* review = given(root, "review_prompt")) {
        object(*review, "review_prompt");
        auto& rules = config.reviewPrompt;
        if (const json* v = given(*review, "enabled")) rules.enabled = boolean(*v, "enabled");
        if (const json* v = given(*review, "never_on_first_launch"))
            rules.neverOnFirstLaunch = boolean(*v, "never_on_first_launch");
        // A negative number is raised to 0 instead of failing the document: -5 becomes 0. A wrong
        // type still throws.
        if (const json* v = given(*review, "min_days_between_prompts"))
            rules.minDaysBetweenPrompts = std::max<std::int64_t>(0, integer(*v, "min_days_between_prompts"));
        if (const json* v = given(*review, "min_session_seconds"))
            rules.minSessionSeconds = std::max<std::int64_t>(0, integer(*v, "min_session_seconds"));
    }

    if (const json* versions = given(root, "min_supported_version")) {
        object(*versions, "min_supported_version");
        if (const json* v = given(*versions, "ios")) config.minSupportedVersionIOS = text(*v, "ios");
        if (const json* v = given(*versions, "mac")) config.minSupportedVersionMac = text(*v, "mac");
    }
    return config;
}

} // namespace

const RemoteConfig& RemoteConfig::builtIn() {
    static const RemoteConfig value{};
    return value;
}

std::optional<RemoteConfig> RemoteConfig::decode(std::string_view data, std::string* error) {
    // With exceptions off, a syntax error comes back as a discarded value, so only DecodeError has
    // to be caught below. The nullptr means no parser callback.
    json root = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        if (error) *error = "not JSON";
        return std::nullopt;
    }
    try {
        return decodeObject(root);
    } catch (const DecodeError& e) {
        if (error) *error = e.what;
        return std::nullopt;
    }
}

bool RemoteConfig::isOn(FeatureKey key, const std::set<FeatureKey>& available) const {
    if (!available.contains(key)) return false;
    auto it = features.find(key);
    return it != features.end() && it->second;
}

// A key outside availableFeatures() is listed even when the document switches it on.
std::vector<FeatureKey> RemoteConfig::offFeatures() const {
    std::vector<FeatureKey> off;
    for (FeatureKey key : allCases<FeatureKey>())
        if (!isOn(key, availableFeatures())) off.push_back(key);
    return off;
}

} // namespace kestrion
