#pragma once
// The installation window's controller. Stand-in: the windows' work fills it.
#include "Kestrion/app/EtapeInstallation.h"

#include <memory>
#include <optional>

namespace kestrion {

class MainExecutor;
class PresentationMac;

class ControleurInstallation final {
public:
    ControleurInstallation(std::shared_ptr<PresentationMac> presentation, MainExecutor& main);
    // Shows, updates or closes the window for the shown step.
    void montrer(const std::optional<EtapeInstallation>& etape);

private:
    std::shared_ptr<PresentationMac> presentation_;
    MainExecutor& main_;
};

}  // namespace kestrion
