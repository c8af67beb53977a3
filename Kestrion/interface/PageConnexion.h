#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/Fonctions.h"
#include "Kestrion/app/ReglagesPresentation.h"
#include "Kestrion/interface/ContenuPage.h"

#include <functional>
#include <memory>

namespace kestrion {

// "Connection and devices": the plug-in and Wi-Fi search switches (behind their
// feature switches) and the screens allowed on Wi-Fi, each with its Forget button.
struct PageConnexion {
    using Confirmer = std::function<void(const AppareilPresente&, std::function<void(const AppareilPresente&)>)>;

    std::shared_ptr<ReglagesPresentation> reglages;
    Fonctions fonctions;
    ActionsMac actions;
    // Asks the person before forgetting (confirmerOubli in the window).
    Confirmer confirmer;

    ContenuPage contenu() const;
};

} // namespace kestrion
