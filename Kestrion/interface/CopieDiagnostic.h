#pragma once

#include "Kestrion/app/IdentifiantDiagnostic.h"
#include "Kestrion/app/ReglagesPresentation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrion {

// The copy of the diagnostics identifier and its pending reset. It lives with
// the settings window's controller, not with the About page, so leaving the
// page and coming back does not cut "Copied" short.
class CopieDiagnostic final {
public:
    using PressePapiers = std::function<void(const std::string& texte)>;
    using Annonce = std::function<void(const std::string& texte)>;
    // Runs the task once after the delay, on the main thread.
    using Minuterie = std::function<void(std::chrono::milliseconds delai, std::function<void()> tache)>;

    CopieDiagnostic(std::shared_ptr<ReglagesPresentation> reglages, PressePapiers pressePapiers, Annonce annonce,
                    Minuterie minuterie);
    ~CopieDiagnostic();
    CopieDiagnostic(const CopieDiagnostic&) = delete;
    CopieDiagnostic& operator=(const CopieDiagnostic&) = delete;

    // Puts the text form on the clipboard, shows "Copied", announces it, and
    // shows the short form again one second after the last copy.
    void copier(const IdentifiantDiagnostic& identifiant);

    // The announcement goes to whatever shows the row now (the window sets it).
    void changerAnnonce(Annonce annonce) { annonce_ = std::move(annonce); }

    static constexpr std::chrono::milliseconds duree{1000};

private:
    std::shared_ptr<ReglagesPresentation> reglages_;
    PressePapiers pressePapiers_;
    Annonce annonce_;
    Minuterie minuterie_;
    // A reset whose generation is no longer current was cancelled by a later copy.
    std::shared_ptr<std::uint64_t> generation_;
    bool enAttente_ = false;
};

// The clipboard and the timer of a Qt application.
CopieDiagnostic::PressePapiers pressePapiersQt();
CopieDiagnostic::Minuterie minuterieQt();

} // namespace kestrion
