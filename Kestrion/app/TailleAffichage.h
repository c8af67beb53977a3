/*
 * Ties the interface's three display sizes to the engine's DisplaySize, to the label shown and to
 * the text kept in the settings. The stored text comes from the engine's own rawValue, so reading
 * it back means converting each size and comparing.
 */
#pragma once

#include "kit/DisplaySize.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The size of the shown display, case by case the engine's DisplaySize.
enum class TailleAffichage : std::uint8_t { moreSpace, standard, larger };

// tailleDepuisNomStocke searches this list, so a size left out of it could be stored but not read
// back.
inline constexpr std::array<TailleAffichage, 3> toutesLesTailles{
    TailleAffichage::moreSpace,
    TailleAffichage::standard,
    TailleAffichage::larger,
};

constexpr TailleAffichage tailleAffichage(DisplaySize size) {
    switch (size) {
    case DisplaySize::moreSpace: return TailleAffichage::moreSpace;
    case DisplaySize::standard: return TailleAffichage::standard;
    case DisplaySize::larger: return TailleAffichage::larger;
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return TailleAffichage::standard;
}

constexpr DisplaySize displaySize(TailleAffichage taille) {
    switch (taille) {
    case TailleAffichage::moreSpace: return DisplaySize::moreSpace;
    case TailleAffichage::standard: return DisplaySize::standard;
    case TailleAffichage::larger: return DisplaySize::larger;
    }
    return DisplaySize::standard;
}

// The user's label: "More space", "Default", "Larger".
constexpr std::string_view libelle(TailleAffichage taille) {
    switch (taille) {
    case TailleAffichage::moreSpace: return "More space";
    case TailleAffichage::standard: return "Default";
    case TailleAffichage::larger: return "Larger";
    }
    return {};
}

// The text kept under "display.size": "moreSpace", "standard", "larger".
constexpr std::string_view nomStocke(TailleAffichage taille) { return rawValue(displaySize(taille)); }

// The match is exact: "larger" gives TailleAffichage::larger, while the label "Larger" gives
// nothing and leaves the default to the caller.
constexpr std::optional<TailleAffichage> tailleDepuisNomStocke(std::string_view nom) {
    for (TailleAffichage taille : toutesLesTailles)
        if (nomStocke(taille) == nom) return taille;
    return std::nullopt;
}

} // namespace kestrion
