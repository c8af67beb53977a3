#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "About": the icon, the version, the diagnostics row and (behind its switch) the report button.
struct PageAPropos {
    std::shared_ptr<const ReglagesPresentation> reglages;
    bool rapport = false;
    ActionsMac actions;
    // The copy procedure; it lives with an owner that outlives the page.
    std::function<void(const IdentifiantDiagnostic&)> copier;

    ContenuPage contenu() const;
};

// The row's short form: the first 8 characters of the analytics identifier and "…".
std::string identifiantCourt(const IdentifiantDiagnostic& identifiant);

} // namespace kestrion
