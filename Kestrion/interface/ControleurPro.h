#pragma once
// The controller of the full-screen window and of the screen shown in a window.
// Stand-in: the windows' work fills it.
#include "Kestrion/app/PresentationMac.h"

#include <memory>
#include <optional>

namespace kestrion {

class MainExecutor;

class ControleurPro final {
public:
    ControleurPro(std::shared_ptr<PresentationMac> presentation, MainExecutor& main);
    void appliquerPleinEcran(bool montrer);
    void appliquerIPad(const std::optional<PresentationMac::IPadSurMac>& ipad);

private:
    std::shared_ptr<PresentationMac> presentation_;
    MainExecutor& main_;
};

}  // namespace kestrion
