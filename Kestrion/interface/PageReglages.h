#pragma once

#include "Kestrion/app/Fonctions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrion {

// The pages of the settings window, in sidebar order.
enum class PageReglages : std::uint8_t { general, display, connexion, son, sansEcran, commeEcran, aPropos };

inline constexpr std::array<PageReglages, 7> toutesLesPages{
    PageReglages::general,   PageReglages::display,    PageReglages::connexion, PageReglages::son,
    PageReglages::sansEcran, PageReglages::commeEcran, PageReglages::aPropos,
};

// The title shown in the sidebar row and in the page's title row.
std::string_view titre(PageReglages page);
// The name of the page's symbol in the registry of painted symbols.
std::string_view symbole(PageReglages page);

// The pages to list, in case order; General and About are always there.
std::vector<PageReglages> visibles(const Fonctions& fonctions, bool appareilsConnus, bool jumelesWiFi);

// What the window shows for a selection: the page in the detail (the
// selection while it is listed, else General) and whether its sidebar row is
// highlighted (a stale selection highlights none and is kept for when the page
// comes back).
struct PageCourante {
    PageReglages page = PageReglages::general;
    bool surlignee = true;
};
PageCourante pageCourante(const std::vector<PageReglages>& pages, std::optional<PageReglages> selection);

} // namespace kestrion
