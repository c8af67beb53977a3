#pragma once

#include "Kestrion/app/PresentationMac.h"

#include <memory>

namespace kestrion {

// Stands in for the menu-bar interface until the panel is built: it only sets
// the version text.
class InterfaceMac final {
public:
    explicit InterfaceMac(std::shared_ptr<PresentationMac> presentation);
    void demarrer();

    const std::shared_ptr<PresentationMac>& presentation() const { return presentation_; }

private:
    std::shared_ptr<PresentationMac> presentation_;
};

} // namespace kestrion
