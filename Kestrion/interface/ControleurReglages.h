#pragma once
// The settings window's controller. Stand-in: the windows' work fills it.
#include <memory>

namespace kestrion {

class MainExecutor;
class PresentationMac;

class ControleurReglages final {
public:
    ControleurReglages(std::shared_ptr<PresentationMac> presentation, MainExecutor& main);
    // Opens the window on its first page, or brings it to the front unchanged.
    void ouvrir();

private:
    std::shared_ptr<PresentationMac> presentation_;
    MainExecutor& main_;
};

}  // namespace kestrion
