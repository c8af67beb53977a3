#pragma once

#include "kit/DisplayModeRequest.h"

#include <cstdint>
#include <string_view>

namespace kestrion {

// Extend or mirror, case by case the engine's DisplayModeRequest.
enum class ModeAffichage : std::uint8_t { extend, mirror };

constexpr ModeAffichage modeAffichage(DisplayModeRequest mode) {
    return mode == DisplayModeRequest::mirror ? ModeAffichage::mirror : ModeAffichage::extend;
}

constexpr DisplayModeRequest displayModeRequest(ModeAffichage mode) {
    return mode == ModeAffichage::mirror ? DisplayModeRequest::mirror : DisplayModeRequest::extend;
}

// The user's label: "Extend" or "Mirror".
constexpr std::string_view libelle(ModeAffichage mode) { return mode == ModeAffichage::mirror ? "Mirror" : "Extend"; }

} // namespace kestrion
