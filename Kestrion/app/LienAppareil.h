#pragma once

#include "kit/LinkKind.h"

#include <cstdint>
#include <string_view>

namespace kestrion {

// How the screen is linked, case by case the engine's LinkKind.
enum class LienAppareil : std::uint8_t { cable, wifi };

constexpr LienAppareil lienAppareil(LinkKind kind) {
    return kind == LinkKind::wifi ? LienAppareil::wifi : LienAppareil::cable;
}

constexpr std::string_view nomCas(LienAppareil lien) { return lien == LienAppareil::wifi ? "wifi" : "cable"; }

} // namespace kestrion
