#pragma once

#include "Kestrion/app/EngineLauncher.h"
#include "Kestrion/app/IdentifiantDiagnostic.h"
#include "Kestrion/app/MisesAJour.h"
#include "Kestrion/app/RaccordMac.h"
#include "Kestrion/desktop/TrayDesktop.h"
#include "Kestrion/measurement/AmplitudeSink.h"
#include "kit/Publisher.h"
#include "platform/instance/InstanceLock.h"
#include "platform/login/LoginItem.h"
#include "platform/url/UrlOpener.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

class InterfaceMac;
class PresentationMac;

// The application's delegate: it makes the long-lived objects when it is made
// and runs the launch sequence once the event loop runs. After that it only
// keeps them alive for the life of the process.
class AppDelegate final {
public:
    struct Environment {
        // The launcher's needs (main thread, log, defaults, desktop backends); the
        // delegate, the interface and the bridge write to the launcher's log.
        EngineLauncher::Environment launcher;
        // What the tray panel asks of the desktop; none: a desktop that answers nothing.
        TrayDesktop bureau;
        // The single-instance lock; none: InstanceLock::standardFile().
        std::optional<std::filesystem::path> lockFile;
        // Opened by the autostart entry ("--login-item").
        bool ouvertALaConnexion = false;
        // Asks the application to end; none: QCoreApplication::quit().
        std::function<void()> terminate;
        // What the bridge reaches besides the launcher; each none: the bridge's own default.
        std::shared_ptr<UrlOpener> navigateur;
        std::shared_ptr<LoginItem> ouverture;
        std::shared_ptr<TelemetryReporter> mesure;
        // The measurement start-up with the login-item flag and false; none: the program's own.
        std::function<void(bool ouvertALaConnexion, bool plantageSurException)> demarrerMesure;
        // The analytics sink the start-up made (none without measurement); none: the program's own.
        std::function<std::shared_ptr<AmplitudeSink>()> puitsAmplitude;
        // Collects the diagnostics identifiers for the sink; none: DiagnosticsIdentifiers on the main thread.
        std::function<void(
            std::shared_ptr<AmplitudeSink>,
            std::function<void(const std::string& amplitude, const std::optional<std::string>& plantages)>)>
            collecter;
        // The update controller; none: MisesAJour over the build's settings and the interface's window.
        std::function<std::shared_ptr<MisesAJour>()> makeMisesAJour;
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence, once, from the event loop.
    void applicationDidFinishLaunching();
    // Another running copy of this program (the holder of the lock), or nothing.
    // This copy takes the lock when none holds it.
    std::optional<InstanceLock::HeldElsewhere> autreCopieEnCours();

    InterfaceMac& interface() { return *interface_; }
    // The presentation model the interface was made over.
    const std::shared_ptr<PresentationMac>& presentation() const { return presentation_; }
    const std::shared_ptr<EngineLauncher>& moteur() const { return moteur_; }
    // Absent until the launch makes it.
    const std::shared_ptr<RaccordMac>& raccord() const { return raccord_; }
    const std::shared_ptr<MisesAJour>& misesAJour() const { return misesAJour_; }
    // Sent each time the application becomes active.
    const Signal& premierPlan() const { return premierPlan_; }

private:
    Environment environment_;
    std::shared_ptr<PresentationMac> presentation_;
    std::unique_ptr<InterfaceMac> interface_;
    std::shared_ptr<EngineLauncher> moteur_;
    std::shared_ptr<RaccordMac> raccord_;
    std::shared_ptr<MisesAJour> misesAJour_;
    Signal premierPlan_;
    // Ends the application-state connection with the delegate.
    std::unique_ptr<QObject> contexte_;
    // Held for the life of the process: the kernel drops it when the process ends.
    std::unique_ptr<InstanceLock> lock_;
};

} // namespace kestrion
