/*
 * Holds the rules of the settings sidebar: each page's title and symbol, which pages are listed,
 * and which one is shown. visibles filters the pages by features and known devices, and
 * pageCourante then checks the selection against that list.
 */
#include "Kestrion/interface/PageReglages.h"

#include <algorithm>

namespace kestrion {

std::string_view titre(PageReglages page) {
    switch (page) {
    case PageReglages::general: return "General";
    case PageReglages::display: return "Display";
    case PageReglages::connexion: return "Connection and devices";
    case PageReglages::son: return "Sound";
    case PageReglages::sansEcran: return "Mac without a display";
    case PageReglages::commeEcran: return "Use as a display";
    case PageReglages::aPropos: return "About";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new page lacks a case.
    return {};
}

std::string_view symbole(PageReglages page) {
    switch (page) {
    case PageReglages::general: return "gearshape";
    case PageReglages::display: return "display";
    case PageReglages::connexion: return "cable.connector";
    case PageReglages::son: return "speaker.wave.2";
    case PageReglages::sansEcran: return "desktopcomputer";
    case PageReglages::commeEcran: return "rectangle.on.rectangle";
    case PageReglages::aPropos: return "info.circle";
    }
    return {};
}

namespace {
// Display and connection also appear when there are devices to manage, even with their features
// off. With no feature on and only appareilsConnus true, the list is General, Display, About.
bool visible(PageReglages page, const Fonctions& f, bool appareilsConnus, bool jumelesWiFi) {
    switch (page) {
    case PageReglages::general: return true;
    case PageReglages::display: return f.prioriteImage || appareilsConnus;
    case PageReglages::connexion: return f.connecterAuBranchement || f.wifi || jumelesWiFi;
    case PageReglages::son: return f.macSound;
    case PageReglages::sansEcran: return f.headlessMac;
    case PageReglages::commeEcran: return f.macAsDisplay || f.sharedInput;
    case PageReglages::aPropos: return true;
    }
    return false;
}
} // namespace

std::vector<PageReglages> visibles(const Fonctions& fonctions, bool appareilsConnus, bool jumelesWiFi) {
    std::vector<PageReglages> pages;
    for (PageReglages page : toutesLesPages)
        if (visible(page, fonctions, appareilsConnus, jumelesWiFi)) pages.push_back(page);
    return pages;
}

PageCourante pageCourante(const std::vector<PageReglages>& pages, std::optional<PageReglages> selection) {
    // A selection of son with only General and About listed gives General, not highlighted. No
    // selection also gives the first page without a highlight.
    if (selection && std::find(pages.begin(), pages.end(), *selection) != pages.end()) return {*selection, true};
    return {pages.empty() ? PageReglages::general : pages.front(), false};
}

} // namespace kestrion
