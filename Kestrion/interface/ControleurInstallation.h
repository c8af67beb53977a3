#pragma once

#include "Kestrion/app/EtapeInstallation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/FenetreControlee.h"
#include "Kestrion/interface/VueInstallation.h"

#include <memory>
#include <optional>

namespace kestrion {

// Shows the installation window for the shown step, refreshes it in place while
// the step keeps its kind, closes it when there is no step, and turns the
// person's closing into the step's report.
class ControleurInstallation final {
public:
    explicit ControleurInstallation(std::shared_ptr<PresentationMac> presentation);
    // The window follows the model through the interface object's loop; nothing here posts to `main`.
    ControleurInstallation(std::shared_ptr<PresentationMac> presentation, MainExecutor& main);
    ControleurInstallation(std::shared_ptr<PresentationMac> presentation, FabriqueFenetre<VueInstallation> fabrique);
    ~ControleurInstallation();
    ControleurInstallation(const ControleurInstallation&) = delete;
    ControleurInstallation& operator=(const ControleurInstallation&) = delete;

    void montrer(const std::optional<EtapeInstallation>& etape);

    // The person closed the window.
    void fenetreFermee();

    const std::optional<EtapeInstallation>& etapeMontree() const { return etapeMontree_; }
    bool fenetreOuverte() const { return fenetre_ != nullptr; }

private:
    VueInstallation vue(const EtapeInstallation& etape);
    void effacerEtape(const EtapeInstallation& etape);
    void fermerDepuisVue(const EtapeInstallation& etape);

    std::shared_ptr<PresentationMac> presentation_;
    FabriqueFenetre<VueInstallation> fabrique_;
    std::unique_ptr<FenetreControlee<VueInstallation>> fenetre_;
    std::optional<EtapeInstallation> etapeMontree_;
    LienFaible<ControleurInstallation> soi_{this};
};

} // namespace kestrion
