#pragma once

#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/CopieDiagnostic.h"
#include "Kestrion/interface/FenetreControlee.h"
#include "Kestrion/interface/PageReglages.h"

#include <memory>
#include <optional>

namespace kestrion {

// Opens the settings window, or brings the open one to the front. The window
// is never closed by the program; once the person closes it, the next opening
// builds a new one on the first page.
class ControleurReglages final {
public:
    // The window is made over the page it starts on; remplacer() starts it on
    // another page with the sheet closed.
    using Fenetre = FenetreControlee<PageReglages>;

    // The window's content follows the models with loops on `main` (Qt's event loop when none is given).
    explicit ControleurReglages(std::shared_ptr<PresentationMac> presentation, MainExecutor* main = nullptr);
    ControleurReglages(std::shared_ptr<PresentationMac> presentation, MainExecutor& main)
        : ControleurReglages(std::move(presentation), &main) {}
    ControleurReglages(std::shared_ptr<PresentationMac> presentation, FabriqueFenetre<PageReglages> fabrique,
                       std::shared_ptr<CopieDiagnostic> copie);
    ~ControleurReglages();
    ControleurReglages(const ControleurReglages&) = delete;
    ControleurReglages& operator=(const ControleurReglages&) = delete;

    void ouvrir(std::optional<PageReglages> page = std::nullopt);
    // The person closed the window.
    void fenetreFermee();

    bool fenetreOuverte() const { return fenetre_ != nullptr; }
    // The diagnostics copy and its pending reset outlive the About page and the window.
    CopieDiagnostic& copie() { return *copie_; }

private:
    std::shared_ptr<PresentationMac> presentation_;
    FabriqueFenetre<PageReglages> fabrique_;
    std::shared_ptr<CopieDiagnostic> copie_;
    std::unique_ptr<Fenetre> fenetre_;
    LienFaible<ControleurReglages> soi_{this};
};

} // namespace kestrion
