#include "Kestrion/interface/ControleurInstallation.h"

namespace kestrion {

ControleurInstallation::ControleurInstallation(std::shared_ptr<PresentationMac> presentation, MainExecutor& main)
    : presentation_(std::move(presentation)), main_(main)
{
}

void ControleurInstallation::montrer(const std::optional<EtapeInstallation>&) {}

}  // namespace kestrion
