#pragma once
// The owner of everything the person sees outside the views: the tray icon with its
// panel and the window controllers, which follow the presentation model by themselves
// once demarrer() has run.
#include "Kestrion/interface/ControleurBarreMenus.h"

#include <memory>

namespace kestrion {

class ControleurInstallation;
class LineLog;
class ControleurPro;
class ControleurReglages;
class MainExecutor;
class ObservationLoop;
class PresentationMac;
class QtMainExecutor;

class InterfaceMac final {
public:
    // Over the desktop the program was composed with (none: a desktop that answers
    // nothing); the panel's lines go to the program's log.
    InterfaceMac(std::shared_ptr<PresentationMac> presentation, LineLog& journal, const TrayDesktop& bureau = {});
    // For tests: a main executor and a desktop of their own.
    InterfaceMac(std::shared_ptr<PresentationMac> presentation, MainExecutor& main,
                 ControleurBarreMenus::Bureau bureau);
    ~InterfaceMac();
    InterfaceMac(const InterfaceMac&) = delete;
    InterfaceMac& operator=(const InterfaceMac&) = delete;

    // Once: the version text, the tray icon, the windows' observations.
    void demarrer();
    void ouvrirReglages();

    const std::shared_ptr<PresentationMac>& presentation() const { return presentation_; }
    ControleurInstallation& installation();
    ControleurReglages& reglages();
    ControleurPro& pro();
    ControleurBarreMenus& barreDesMenus();

private:
    std::shared_ptr<PresentationMac> presentation_;
    std::unique_ptr<QtMainExecutor> mainPropre_;
    MainExecutor& main_;
    ControleurBarreMenus::Bureau bureau_;
    std::unique_ptr<ControleurInstallation> installation_;
    std::unique_ptr<ControleurReglages> reglages_;
    std::unique_ptr<ControleurPro> pro_;
    std::unique_ptr<ControleurBarreMenus> barreDesMenus_;
    std::unique_ptr<ObservationLoop> suiviInstallation_;
    std::unique_ptr<ObservationLoop> suiviPro_;
    std::shared_ptr<bool> vivant_ = std::make_shared<bool>(true);
};

} // namespace kestrion
