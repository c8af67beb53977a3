#pragma once

#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/LienAppareil.h"
#include "Kestrion/app/ModeAffichage.h"
#include "Kestrion/app/TailleAffichage.h"

#include <string>

namespace kestrion {

// The screen in session and how it is shown. No equality: its identity is the screen's id.
struct AppareilEnSession {
    AppareilPresente appareil;
    LienAppareil lien = LienAppareil::cable;
    ModeAffichage mode = ModeAffichage::extend;
    TailleAffichage taille = TailleAffichage::standard;
    bool sonDuMac = false; // the engine sends no sound: always false here

    const std::string& id() const { return appareil.id; }
};

} // namespace kestrion
