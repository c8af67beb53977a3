#include "Kestrion/app/AppDelegate.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/interface/InterfaceMac.h"
#include "Kestrion/interface/updates/FenetreMiseAJour.h"
#include "Kestrion/measurement/DemarrageMesure.h"
#include "Kestrion/measurement/DiagnosticsIdentifiers.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/clock/Clock.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace kestrion {

AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {
    presentation_ = std::make_shared<PresentationMac>();
    interface_ = std::make_unique<InterfaceMac>(presentation_, *environment_.launcher.journal, environment_.bureau);
    moteur_ = EngineLauncher::create(environment_.launcher);
    if (environment_.makeMisesAJour) {
        misesAJour_ = environment_.makeMisesAJour();
    } else {
        const BundleInfo& bundle = BundleInfo::main();
        MisesAJour::Environnement updates{*environment_.launcher.main,
                                          systemQueueFactory(),
                                          environment_.launcher.defaults ? *environment_.launcher.defaults
                                                                         : standardDefaults(),
                                          systemClock(),
                                          UpdaterConfiguration::fromBuild(bundle.build().value_or("0")),
                                          nullptr,
                                          nullptr};
        misesAJour_ = std::make_shared<MisesAJour>(std::move(updates));
        misesAJour_->setFenetre(FenetreMiseAJour::creer());
    }
    // The application's did-become-active notice.
    contexte_ = std::make_unique<QObject>();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, contexte_.get(),
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) premierPlan_.send();
                         });
    }
}

// Defined here because the header only forward-declares InterfaceMac, and unique_ptr needs the
// complete type to delete it.
AppDelegate::~AppDelegate() = default;

std::optional<InstanceLock::HeldElsewhere> AppDelegate::autreCopieEnCours() {
    const std::optional<std::filesystem::path> file = environment_.lockFile ? environment_.lockFile
                                                                            : InstanceLock::standardFile();
    if (!file) {
        // No private folder for the lock: the rule cannot apply and the program goes on.
        environment_.launcher.journal->write(
            "app : pas de dossier privé pour le verrou d’instance, la règle d’une seule copie ne s’applique pas");
        return std::nullopt;
    }
    auto result = InstanceLock::take(*file);
    if (auto* held = std::get_if<std::unique_ptr<InstanceLock>>(&result)) {
        lock_ = std::move(*held);
        return std::nullopt;
    }
    if (auto* other = std::get_if<InstanceLock::HeldElsewhere>(&result)) return *other;
    environment_.launcher.journal->write("app : verrou d’instance impossible (" +
                                         std::get<InstanceLock::Failed>(result).reason +
                                         "), la règle d’une seule copie ne s’applique pas");
    return std::nullopt;
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. One copy per user: the copy that came first stays.
    if (auto other = autreCopieEnCours()) {
        environment_.launcher.journal->write("app : une autre copie de Kestrion tourne déjà (pid " +
                                             std::to_string(other->pid) + ", " + other->path + ") ; celle-ci se ferme");
        environment_.launcher.journal->flush();
        if (environment_.terminate) environment_.terminate();
        else QCoreApplication::quit();
        return;
    }
    // 2. The interface.
    interface_->demarrer();
    // 3. Login-item flag: told by the autostart entry's argument.
    const bool ouvertALaConnexion = environment_.ouvertALaConnexion;
    // 4. Measurement, once per process.
    if (environment_.demarrerMesure) environment_.demarrerMesure(ouvertALaConnexion, false);
    else demarrerMesure(BundleInfo::main(), *environment_.launcher.main, ouvertALaConnexion, false);
    // 5. Diagnostics identifiers, only when measurement made the analytics sink.
    std::shared_ptr<AmplitudeSink> puits = environment_.puitsAmplitude ? environment_.puitsAmplitude()
                                                                       : puitsAmplitude();
    if (puits) {
        std::weak_ptr<ReglagesPresentation> reglages = presentation_->reglagesPartages();
        auto handler = [reglages](const std::string& amplitude, const std::optional<std::string>& plantages) {
            if (auto r = reglages.lock()) r->setIdentifiantDiagnostic(IdentifiantDiagnostic{amplitude, plantages});
        };
        if (environment_.collecter) environment_.collecter(puits, std::move(handler));
        else DiagnosticsIdentifiers::collect(puits, std::move(handler), *environment_.launcher.main);
    }
    // 6. The coordination bridge, which starts the engine launcher.
    RaccordMac::Environnement raccord = RaccordMac::environnementDuLanceur(moteur_, *environment_.launcher.main);
    raccord.defaults = environment_.launcher.defaults;
    raccord.premierPlan = &premierPlan_;
    raccord.navigateur = environment_.navigateur;
    raccord.ouverture = environment_.ouverture;
    raccord.mesure = environment_.mesure;
    std::weak_ptr<MisesAJour> updates = misesAJour_;
    raccord.verifierMisesAJour = [updates] {
        if (auto u = updates.lock()) u->verifierMaintenant();
    };
    raccord_ = RaccordMac::create(presentation_, std::move(raccord));
    raccord_->demarrer();
    // 7. Software updates, after the engine's start.
    misesAJour_->demarrer();
    relierMisesAJour(misesAJour_, presentation_);
}

} // namespace kestrion
