#include "Kestrion/interface/ControleurReglages.h"

namespace kestrion {

ControleurReglages::ControleurReglages(std::shared_ptr<PresentationMac> presentation, MainExecutor& main)
    : presentation_(std::move(presentation)), main_(main)
{
}

void ControleurReglages::ouvrir() {}

}  // namespace kestrion
