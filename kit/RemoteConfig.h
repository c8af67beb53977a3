#pragma once

#include "kit/FeatureKey.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// The configuration the maker publishes: a version, feature switches, review
// rules and the minimum supported versions.
struct RemoteConfig {
    struct ReviewPromptRules {
        bool enabled = true;
        bool neverOnFirstLaunch = true;
        std::int64_t minDaysBetweenPrompts = 120;
        std::int64_t minSessionSeconds = 300;

        static ReviewPromptRules standard() { return {}; }
        bool operator==(const ReviewPromptRules&) const = default;
    };

    std::int64_t version = 0;
    std::map<FeatureKey, bool> features;
    ReviewPromptRules reviewPrompt;
    std::optional<std::string> minSupportedVersionIOS;
    std::optional<std::string> minSupportedVersionMac;

    static const RemoteConfig& builtIn();

    // The bytes of a configuration document. Strict: "version" must be a JSON
    // integer, a feature value a JSON boolean; any wrong type fails the whole
    // document and nothing partial comes back. `error` says why, for tests.
    static std::optional<RemoteConfig> decode(std::string_view data, std::string* error = nullptr);

    // On only when the key is in `available` and the document switches it on.
    bool isOn(FeatureKey key, const std::set<FeatureKey>& available) const;
    // Every key the gate over availableFeatures() leaves off, in declaration order.
    std::vector<FeatureKey> offFeatures() const;

    bool operator==(const RemoteConfig&) const = default;
};

} // namespace kestrion
