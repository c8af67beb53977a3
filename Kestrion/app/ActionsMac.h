#pragma once

#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/EtapeInstallation.h"
#include "Kestrion/app/ModeAffichage.h"
#include "Kestrion/app/TailleAffichage.h"

#include <functional>

namespace kestrion {

// The closures through which every control reports a gesture, the device first.
// Each runs on the main thread; at creation each does nothing (and may be called).
struct ActionsMac {
    std::function<void(const AppareilPresente&)> deconnecter = [](const AppareilPresente&) {};
    std::function<void(const AppareilPresente&, ModeAffichage)> changerMode = [](const AppareilPresente&,
                                                                                 ModeAffichage) {};
    std::function<void(const AppareilPresente&, TailleAffichage)> changerTaille = [](const AppareilPresente&,
                                                                                     TailleAffichage) {};
    std::function<void(const AppareilPresente&, bool)> changerSon = [](const AppareilPresente&, bool) {};
    std::function<void(const AppareilPresente&)> autoriserWiFi = [](const AppareilPresente&) {};
    std::function<void()> menuFerme = [] {};
    std::function<void()> mettreAJour = [] {};
    std::function<void()> menuOuvert = [] {};
    std::function<void()> aide = [] {};
    std::function<void()> autorisationEcranDemandee = [] {};
    std::function<void()> quitterEtRouvrir = [] {};
    std::function<void()> plusTard = [] {};
    std::function<void()> installationTerminee = [] {};
    std::function<void(const EtapeInstallation&)> installationFermee = [](const EtapeInstallation&) {};
    std::function<void()> verifierMisesAJour = [] {};
    std::function<void(const AppareilPresente&)> oublier = [](const AppareilPresente&) {};
    std::function<void()> envoyerRapport = [] {};
    std::function<void()> arreterEcranPourAutreMac = [] {};
    std::function<void()> arreterIPadSurMac = [] {};
};

} // namespace kestrion
