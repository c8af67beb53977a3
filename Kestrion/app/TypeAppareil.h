#pragma once

#include "kit/DeviceType.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Which symbol the interface draws for a screen.
enum class TypeAppareil : std::uint8_t { ipad, iphone };

// An iPhone is an iPhone; every other kind, an absent one included, shows as an iPad.
constexpr TypeAppareil typeAppareil(std::optional<DeviceType> kind) {
    return kind == DeviceType::iphone ? TypeAppareil::iphone : TypeAppareil::ipad;
}

constexpr std::string_view nomCas(TypeAppareil type) { return type == TypeAppareil::iphone ? "iphone" : "ipad"; }

} // namespace kestrion
