#include "kit/RemoteConfig.h"
#include "kit/ResolvedConfig.h"

#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// Decodes a document that is expected to be good. A failure is recorded with the decoder's reason,
// and a default configuration is returned so that the calling test can go on without reading an
// empty optional.
RemoteConfig decoded(const char* json) {
    std::string why;
    auto config = RemoteConfig::decode(json, &why);
    EXPECT_TRUE(config) << json << ": " << why;
    return config.value_or(RemoteConfig{});
}

TEST(RemoteConfig, VersionAloneTakesEveryDefault) {
    RemoteConfig c = decoded(R"({"version": 3})");
    EXPECT_EQ(c.version, 3);
    EXPECT_TRUE(c.features.empty());
    // In order: enabled, never on first launch, minimum days between prompts, minimum session
    // seconds.
    EXPECT_EQ(c.reviewPrompt, (RemoteConfig::ReviewPromptRules{true, true, 120, 300}));
    EXPECT_EQ(c.minSupportedVersionIOS, std::nullopt);
    EXPECT_EQ(c.minSupportedVersionMac, std::nullopt);
}

TEST(RemoteConfig, WorkedExamples) {
    RemoteConfig features = decoded(R"({"version": 1, "features": {"pencil": true, "laser": true}})");
    EXPECT_EQ(features.features, (std::map<FeatureKey, bool>{{FeatureKey::pencil, true}}));

    RemoteConfig every = decoded(R"({"version": 1, "features": {"pencil": false, "shared_input": true,
        "multi_device": true}})");
    EXPECT_EQ(every.features,
              (std::map<FeatureKey, bool>{
                  {FeatureKey::pencil, false}, {FeatureKey::multiDevice, true}, {FeatureKey::sharedInput, true}}));

    EXPECT_EQ(decoded(R"({"version": 1, "review_prompt": {}})").reviewPrompt,
              RemoteConfig::ReviewPromptRules::standard());
    EXPECT_EQ(decoded(R"({"version": 1, "review_prompt": {"enabled": false, "min_days_between_prompts": -5,
        "min_session_seconds": 0}})")
                  .reviewPrompt,
              (RemoteConfig::ReviewPromptRules{false, true, 0, 0}));
    EXPECT_EQ(decoded(R"({"version": 1, "review_prompt": {"min_days_between_prompts": 1,
        "never_on_first_launch": null}})")
                  .reviewPrompt,
              (RemoteConfig::ReviewPromptRules{true, true, 1, 300}));

    RemoteConfig mac = decoded(R"({"version": 1, "min_supported_version": {"mac": "not a version!"}})");
    EXPECT_EQ(mac.minSupportedVersionMac, "not a version!");
    EXPECT_EQ(mac.minSupportedVersionIOS, std::nullopt);

    RemoteConfig extra = decoded(R"({"version": 9, "colour": [1, {"x": null}], "features": null,
        "review_prompt": null, "min_supported_version": null, "min_supported_version_x": 3})");
    EXPECT_EQ(extra.version, 9);
    EXPECT_EQ(extra.reviewPrompt, RemoteConfig::ReviewPromptRules::standard());
    EXPECT_EQ(decoded(R"({"version": -2})").version, -2);
    EXPECT_EQ(decoded(R"({"version": 9223372036854775807})").version, INT64_MAX);
}

TEST(RemoteConfig, EveryFailingDocumentFailsWhole) {
    const char* failing[] = {
        "",
        "   ",
        "[]",
        "3",
        "\"version\"",
        "null",
        "{}",
        R"({"version": null})",
        R"({"features": {"pencil": true}})",
        R"({"version": 3.0})",
        R"({"version": 3.5})",
        R"({"version": "3"})",
        R"({"version": true})",
        R"({"version": 9223372036854775808})",
        R"({"version": 1, "features": {"pencil": 1}})",
        R"({"version": 1, "features": {"pencil": "true"}})",
        R"({"version": 1, "features": {"pencil": true, "laser": 0}})",
        R"({"version": 1, "features": {"pencil": null}})",
        R"({"version": 1, "features": [true]})",
        R"({"version": 1, "features": true})",
        R"({"version": 1, "review_prompt": {"enabled": 0}})",
        R"({"version": 1, "review_prompt": {"enabled": "false"}})",
        R"({"version": 1, "review_prompt": {"never_on_first_launch": 1}})",
        R"({"version": 1, "review_prompt": {"min_days_between_prompts": 1.5}})",
        R"({"version": 1, "review_prompt": {"min_session_seconds": "300"}})",
        R"({"version": 1, "review_prompt": {"min_session_seconds": true}})",
        R"({"version": 1, "review_prompt": []})",
        R"({"version": 1, "min_supported_version": {"mac": 14}})",
        R"({"version": 1, "min_supported_version": {"ios": true}})",
        R"({"version": 1, "min_supported_version": "14.0"})",
        R"({"version": 1})"
        " trailing",
        R"({"version": 1,})",
        "{\"version\": 1, \"min_supported_version\": {\"mac\": \"\xff\"}}",
    };
    for (const char* doc : failing) EXPECT_EQ(RemoteConfig::decode(doc), std::nullopt) << doc;
}

TEST(RemoteConfig, NoFeatureIsOnInThisBuild) {
    RemoteConfig all;
    for (FeatureKey key : allCases<FeatureKey>()) all.features[key] = true;
    // Every switch is true, yet every key is reported off and in enumeration order, because this
    // build's set of available features is empty.
    std::vector<FeatureKey> off = all.offFeatures();
    auto everyKey = allCases<FeatureKey>();
    EXPECT_EQ(off, std::vector<FeatureKey>(everyKey.begin(), everyKey.end()));
    EXPECT_EQ(RemoteConfig::builtIn().offFeatures().size(), 11u);
}

TEST(RemoteConfig, GateNeedsTheKeyAvailableAndOn) {
    const std::set<FeatureKey> pencil{FeatureKey::pencil};
    RemoteConfig on;
    on.features[FeatureKey::pencil] = true;
    on.features[FeatureKey::gestures] = true;
    EXPECT_TRUE(on.isOn(FeatureKey::pencil, pencil));
    EXPECT_FALSE(on.isOn(FeatureKey::gestures, pencil));
    EXPECT_FALSE(on.isOn(FeatureKey::pencil, {}));
    RemoteConfig off;
    off.features[FeatureKey::pencil] = false;
    EXPECT_FALSE(off.isOn(FeatureKey::pencil, pencil));
    // A key missing from the configuration counts as off even when the feature is available.
    EXPECT_FALSE(RemoteConfig{}.isOn(FeatureKey::pencil, pencil));
    std::set<FeatureKey> everything;
    for (FeatureKey key : allCases<FeatureKey>()) everything.insert(key);
    // Asking about a key must not insert it, as map's operator[] would; only the two entries set
    // above may remain.
    EXPECT_EQ(on.features.size(), 2u);
    for (FeatureKey key : allCases<FeatureKey>())
        EXPECT_EQ(on.isOn(key, everything), key == FeatureKey::pencil || key == FeatureKey::gestures);
}

TEST(FeatureKey, RawNamesInOrder) {
    const char* names[] = {"pencil",       "multi_device", "gestures",       "key_bar",     "mac_sound",   "annotation",
                           "teleprompter", "headless_mac", "mac_as_display", "ipad_to_mac", "shared_input"};
    auto keys = allCases<FeatureKey>();
    ASSERT_EQ(keys.size(), std::size(names));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(rawValue(keys[i]), names[i]);
        EXPECT_EQ(fromRaw<FeatureKey>(names[i]), keys[i]);
    }
    EXPECT_EQ(fromRaw<FeatureKey>("Pencil"), std::nullopt);
    EXPECT_TRUE(availableFeatures().empty());
}

TEST(ResolvedConfig, EqualityLooksAtConfigAndSource) {
    ResolvedConfig a = ResolvedConfig::builtIn();
    EXPECT_EQ(a.source, ConfigSource::builtIn);
    EXPECT_EQ(a.config, RemoteConfig::builtIn());
    ResolvedConfig b{RemoteConfig::builtIn(), ConfigSource::cache};
    EXPECT_NE(a, b);
    RemoteConfig v;
    v.minSupportedVersionIOS = "";
    // An optional that holds any text differs from one without a value, so the two configurations
    // are unequal.
    EXPECT_NE(v, RemoteConfig::builtIn());
}

} // namespace
