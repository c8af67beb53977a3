#pragma once

#include "kit/RawNames.h"

#include <cstdint>
#include <set>

namespace kestrion {

// Features the remote configuration can switch.
enum class FeatureKey : std::uint8_t {
    pencil,
    multiDevice,
    gestures,
    keyBar,
    macSound,
    annotation,
    teleprompter,
    headlessMac,
    macAsDisplay,
    ipadToMac,
    sharedInput
};

template <> struct RawNames<FeatureKey> {
    static constexpr std::array<std::pair<FeatureKey, std::string_view>, 11> table{
        {{FeatureKey::pencil, "pencil"},
         {FeatureKey::multiDevice, "multi_device"},
         {FeatureKey::gestures, "gestures"},
         {FeatureKey::keyBar, "key_bar"},
         {FeatureKey::macSound, "mac_sound"},
         {FeatureKey::annotation, "annotation"},
         {FeatureKey::teleprompter, "teleprompter"},
         {FeatureKey::headlessMac, "headless_mac"},
         {FeatureKey::macAsDisplay, "mac_as_display"},
         {FeatureKey::ipadToMac, "ipad_to_mac"},
         {FeatureKey::sharedInput, "shared_input"}}};
};

// The keys this build is able to switch on: none, so no published document
// can turn on code this host does not have.
inline const std::set<FeatureKey>& availableFeatures() {
    static const std::set<FeatureKey> none;
    return none;
}

} // namespace kestrion
