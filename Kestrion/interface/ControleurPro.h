#pragma once

#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/FenetreControlee.h"
#include "Kestrion/interface/VueIPadSurMac.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrion {

// The full-screen window's one parameter: what Escape does.
struct VuePleinEcran {
    std::function<void()> echap;
};

// Shows the two auxiliary windows: the full-screen one while this computer is a
// screen for another, the screen-in-a-window one while a screen is held.
// Nothing in this program sets either, so neither opens; the rules hold all the same.
class ControleurPro final {
public:
    explicit ControleurPro(std::shared_ptr<PresentationMac> presentation);
    // The windows follow the model through the interface object's loop; nothing here posts to `main`.
    ControleurPro(std::shared_ptr<PresentationMac> presentation, MainExecutor& main);
    ControleurPro(std::shared_ptr<PresentationMac> presentation, FabriqueFenetre<VuePleinEcran> pleinEcran,
                  FabriqueFenetre<VueIPadSurMac> ipad);
    ~ControleurPro();
    ControleurPro(const ControleurPro&) = delete;
    ControleurPro& operator=(const ControleurPro&) = delete;

    void appliquerPleinEcran(bool montrer);
    void appliquerIPad(const std::optional<PresentationMac::IPadSurMac>& ipad);
    // The person closed the screen's window.
    void fenetreIPadFermee();

    bool pleinEcranOuvert() const { return pleinEcran_ != nullptr; }
    bool fenetreIPadOuverte() const { return fenetreIPad_ != nullptr; }

private:
    std::shared_ptr<PresentationMac> presentation_;
    FabriqueFenetre<VuePleinEcran> fabriquePleinEcran_;
    FabriqueFenetre<VueIPadSurMac> fabriqueIPad_;
    std::unique_ptr<FenetreControlee<VuePleinEcran>> pleinEcran_;
    std::unique_ptr<FenetreControlee<VueIPadSurMac>> fenetreIPad_;
    // The layer of the screen's picture; nothing in this program sets it.
    QWidget* calqueIPad_ = nullptr;
    LienFaible<ControleurPro> soi_{this};
};

} // namespace kestrion
