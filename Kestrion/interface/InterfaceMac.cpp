#include "Kestrion/interface/InterfaceMac.h"

#include <QCoreApplication>

namespace kestrion {

InterfaceMac::InterfaceMac(std::shared_ptr<PresentationMac> presentation) : presentation_(std::move(presentation)) {}

void InterfaceMac::demarrer() {
    presentation_->reglages().setVersion(QCoreApplication::applicationVersion().toStdString());
}

} // namespace kestrion
