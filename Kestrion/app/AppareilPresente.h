#pragma once

#include "Kestrion/app/TypeAppareil.h"

#include <cstddef>
#include <functional>
#include <string>

namespace kestrion {

// A screen as the interface shows it. Its identity is `id`.
struct AppareilPresente {
    std::string id;  // the engine's identifier of the screen
    std::string nom; // its display name, plain text
    TypeAppareil type = TypeAppareil::ipad;

    bool operator==(const AppareilPresente&) const = default;
};

} // namespace kestrion

template <> struct std::hash<kestrion::AppareilPresente> {
    std::size_t operator()(const kestrion::AppareilPresente& a) const noexcept {
        std::size_t h = std::hash<std::string>{}(a.id);
        h = h * 31 + std::hash<std::string>{}(a.nom);
        return h * 31 + static_cast<std::size_t>(a.type);
    }
};
