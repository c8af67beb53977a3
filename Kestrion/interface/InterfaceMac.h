#pragma once

#include <memory>
#include <string>

namespace kestrion {

class PresentationMac;

// Stands in for the menu-bar interface until the panel is built: it only sets
// the version text.
class InterfaceMac final {
public:
    explicit InterfaceMac(std::shared_ptr<PresentationMac> presentation);
    void demarrer();

    const std::shared_ptr<PresentationMac>& presentation() const { return presentation_; }
    const std::string& texteVersion() const { return texteVersion_; }

private:
    std::shared_ptr<PresentationMac> presentation_;
    std::string texteVersion_;
};

} // namespace kestrion
