#include "Kestrion/interface/ControleurPro.h"

namespace kestrion {

ControleurPro::ControleurPro(std::shared_ptr<PresentationMac> presentation, MainExecutor& main)
    : presentation_(std::move(presentation)), main_(main)
{
}

void ControleurPro::appliquerPleinEcran(bool) {}

void ControleurPro::appliquerIPad(const std::optional<PresentationMac::IPadSurMac>&) {}

}  // namespace kestrion
