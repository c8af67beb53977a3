#include "Kestrion/interface/InterfaceMac.h"

#include <QCoreApplication>

namespace kestrion {

InterfaceMac::InterfaceMac(std::shared_ptr<PresentationMac> presentation) : presentation_(std::move(presentation)) {}

void InterfaceMac::demarrer() {
    texteVersion_ = QCoreApplication::applicationVersion().toStdString();
}

} // namespace kestrion
