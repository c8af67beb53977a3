#pragma once

#include "Kestrion/app/DelegueMisesAJour.h"
#include "platform/log/SystemLog.h"
#include "Kestrion/app/Observation.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/update/UpdateUserDriver.h"
#include "platform/update/Updater.h"
#include "platform/update/UpdaterConfiguration.h"

#include <functional>
#include <memory>
#include <vector>

namespace kestrion {

class PresentationMac;

// The observable model over the updater: whether an update is pending, whether
// automatic checks are on, whether the updater started. Main thread only.
class MisesAJour final {
public:
    struct Environnement {
        MainExecutor& main;
        QueueFactory& queues;   // the updater's work queue
        UserDefaults& defaults; // the updater keeps its own settings there
        const Clock& clock;
        UpdaterConfiguration configuration;       // UpdaterConfiguration::fromBuild(version) in the program
        std::shared_ptr<SystemLog> journal;       // none: the system log, category "mises-a-jour"
        std::function<void()> activerApplication; // brings the program forward; none: nothing

        // The program's own: real queues, the person's settings, the system clock,
        // the build's feed and key, the system log. `version` is the running build.
        static Environnement duProgramme(MainExecutor& main, const std::string& version);
    };

    explicit MisesAJour(Environnement environnement);
    ~MisesAJour();
    MisesAJour(const MisesAJour&) = delete;
    MisesAJour& operator=(const MisesAJour&) = delete;

    // The updater's window (the dialog of the interface); none: no window.
    void setFenetre(std::shared_ptr<UpdateUserDriver> fenetre);

    void demarrer();
    void verifierMaintenant();
    void noterDisponible(bool valeur);
    // At quit, once: installs an update that is verified and unpacked. True when one was installed.
    bool installerEnQuittant();

    bool miseAJourDisponible() const { return miseAJourDisponible_.get(); }
    bool verificationAutomatique() const { return verificationAutomatique_.get(); }
    // Runs appliquerVerificationAutomatique() with the previous value.
    void setVerificationAutomatique(bool valeur);
    bool demarre() const { return demarre_.get(); }

    DelegueMisesAJour& delegue() { return *delegue_; }
    Updater& controleur() { return *controleur_; }

    // The bindings live as long as the model.
    void garderLiaison(std::shared_ptr<void> liaison) { liaisons_.push_back(std::move(liaison)); }
    MainExecutor& main() { return main_; }
    SystemLog& journal() { return *journal_; }

private:
    void appliquerVerificationAutomatique(bool precedente);

    MainExecutor& main_;
    std::shared_ptr<SystemLog> journal_;
    std::function<void()> activerApplication_;
    Observed<bool> miseAJourDisponible_{false};
    Observed<bool> verificationAutomatique_{true};
    Observed<bool> demarre_{false};
    std::shared_ptr<DelegueMisesAJour> delegue_;
    std::shared_ptr<Updater> controleur_;
    std::shared_ptr<int> vie_ = std::make_shared<int>(0); // the delegate's weak hold on the model
    std::vector<std::shared_ptr<void>> liaisons_;
};

// Copies the pending flag into the presentation model and logs a change.
void montrerLigneMiseAJour(bool valeur, PresentationMac& presentation, SystemLog& journal);

// The three bindings: the pending flag to the menu's "Update available…" line,
// and the automatic-check choice both ways with the settings' "Update automatically".
void relierMisesAJour(const std::shared_ptr<MisesAJour>& misesAJour,
                      const std::shared_ptr<PresentationMac>& presentation);

} // namespace kestrion
