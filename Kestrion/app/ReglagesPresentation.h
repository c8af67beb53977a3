/*
 * Gives every setting its own observable cell, read through a getter that calls get() and written
 * through a setter that calls set(). The setters hold no logic of their own: whether a write wakes
 * readers is decided by the Notification argument on the cell's declaration. No setter touches
 * another cell, so settings that depend on each other must be brought into step by the caller.
 * Nothing here loads or saves, which leaves carrying a value to or from storage to the code that
 * observes or fills the object.
 */
#pragma once

#include "Kestrion/app/AppareilPresente.h"
#include "Kestrion/app/IdentifiantDiagnostic.h"
#include "Kestrion/app/Observation.h"
#include "Kestrion/app/TailleAffichage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The values the settings window shows and edits. Main thread only. Reading a
// property registers the reader; writing notifies that property's readers: the
// lists on every write, every other property only for a different value.
// Open at login and automatic update checks reach beyond the window; the lists,
// the version and the identifier are filled by the program; the rest lives in
// memory only and starts from its fixed value at every launch.
class ReglagesPresentation final {
public:
    enum class Priorite : std::uint8_t { fluidite, nettete };

    // A screen allowed on Wi-Fi. Identity = id; no equality.
    struct AppareilJumele {
        std::string id;
        std::string nom;
        // Optional, so a missing text and an empty one are distinct here, unlike the plain string
        // in AppareilConnu.
        std::optional<std::string> derniereConnexion;
    };
    // A known device. Identity = the device's id; no equality. Nothing makes one yet.
    struct AppareilConnu {
        AppareilPresente appareil;
        std::string derniereConnexion;
        // An entry built without a size gets standard, which the interface labels "Default".
        TailleAffichage tailleParDefaut = TailleAffichage::standard;
    };

    ReglagesPresentation() = default;
    // A copy would have its own cells, and writes to one object would not reach readers of the
    // other. Deleting the copy operations also suppresses the implicit moves, so the object is
    // passed by reference or pointer.
    ReglagesPresentation(const ReglagesPresentation&) = delete;
    ReglagesPresentation& operator=(const ReglagesPresentation&) = delete;

    bool ouvrirAuDemarrage() const { return ouvrirAuDemarrage_.get(); }
    void setOuvrirAuDemarrage(bool v) { ouvrirAuDemarrage_.set(std::move(v)); }
    bool miseAJourAuto() const { return miseAJourAuto_.get(); }
    void setMiseAJourAuto(bool v) { miseAJourAuto_.set(std::move(v)); }
    Priorite priorite() const { return priorite_.get(); }
    void setPriorite(Priorite v) { priorite_.set(std::move(v)); }
    bool connecterAuBranchement() const { return connecterAuBranchement_.get(); }
    void setConnecterAuBranchement(bool v) { connecterAuBranchement_.set(std::move(v)); }
    bool trouverSurWifi() const { return trouverSurWifi_.get(); }
    void setTrouverSurWifi(bool v) { trouverSurWifi_.set(std::move(v)); }
    // The reference designates the list held in the cell, which the next setAppareilsConnus
    // replaces. To add or edit one entry, copy the list, change the copy and hand the whole of it
    // back; that write is what notifies.
    const std::vector<AppareilConnu>& appareilsConnus() const { return appareilsConnus_.get(); }
    void setAppareilsConnus(std::vector<AppareilConnu> v) { appareilsConnus_.set(std::move(v)); }
    const std::vector<AppareilJumele>& jumelesWiFi() const { return jumelesWiFi_.get(); }
    void setJumelesWiFi(std::vector<AppareilJumele> v) { jumelesWiFi_.set(std::move(v)); }
    bool sonSurIPad() const { return sonSurIPad_.get(); }
    void setSonSurIPad(bool v) { sonSurIPad_.set(std::move(v)); }
    // nullopt and an empty string are different values, so going from one to the other counts as a
    // change and notifies.
    const std::optional<std::string>& envoyerSonVers() const { return envoyerSonVers_.get(); }
    void setEnvoyerSonVers(std::optional<std::string> v) { envoyerSonVers_.set(std::move(v)); }
    bool demarrerAvantSession() const { return demarrerAvantSession_.get(); }
    void setDemarrerAvantSession(bool v) { demarrerAvantSession_.set(std::move(v)); }
    bool garderEveille() const { return garderEveille_.get(); }
    void setGarderEveille(bool v) { garderEveille_.set(std::move(v)); }
    const std::optional<std::string>& ecranPrincipal() const { return ecranPrincipal_.get(); }
    void setEcranPrincipal(std::optional<std::string> v) { ecranPrincipal_.set(std::move(v)); }
    bool autresMacs() const { return autresMacs_.get(); }
    void setAutresMacs(bool v) { autresMacs_.set(std::move(v)); }
    bool partagerClavier() const { return partagerClavier_.get(); }
    void setPartagerClavier(bool v) { partagerClavier_.set(std::move(v)); }
    const std::optional<std::string>& autreMac() const { return autreMac_.get(); }
    void setAutreMac(std::optional<std::string> v) { autreMac_.set(std::move(v)); }
    const std::string& version() const { return version_.get(); }
    void setVersion(std::string v) { version_.set(std::move(v)); }
    const std::optional<IdentifiantDiagnostic>& identifiantDiagnostic() const { return identifiantDiagnostic_.get(); }
    void setIdentifiantDiagnostic(std::optional<IdentifiantDiagnostic> v) { identifiantDiagnostic_.set(std::move(v)); }
    bool identifiantCopie() const { return identifiantCopie_.get(); }
    void setIdentifiantCopie(bool v) { identifiantCopie_.set(std::move(v)); }

private:
    // Starts at true, so a first write of true is silent and only a write of false reaches the
    // readers. Code that must act on the starting value has to read it rather than wait for a
    // notification.
    Observed<bool, Notification::onDifference> ouvrirAuDemarrage_{true};
    Observed<bool, Notification::onDifference> miseAJourAuto_{true};
    Observed<Priorite, Notification::onDifference> priorite_{Priorite::fluidite};
    Observed<bool, Notification::onDifference> connecterAuBranchement_{true};
    Observed<bool, Notification::onDifference> trouverSurWifi_{true};
    // The element types of both lists have no equality, so a difference test could not compile on
    // them. Writing back an identical list therefore still wakes its readers.
    Observed<std::vector<AppareilConnu>, Notification::everyWrite> appareilsConnus_{{}};
    Observed<std::vector<AppareilJumele>, Notification::everyWrite> jumelesWiFi_{{}};
    Observed<bool, Notification::onDifference> sonSurIPad_{true};
    Observed<std::optional<std::string>, Notification::onDifference> envoyerSonVers_{{}};
    Observed<bool, Notification::onDifference> demarrerAvantSession_{false};
    Observed<bool, Notification::onDifference> garderEveille_{true};
    Observed<std::optional<std::string>, Notification::onDifference> ecranPrincipal_{{}};
    Observed<bool, Notification::onDifference> autresMacs_{false};
    Observed<bool, Notification::onDifference> partagerClavier_{false};
    Observed<std::optional<std::string>, Notification::onDifference> autreMac_{{}};
    Observed<std::string, Notification::onDifference> version_{{}};
    // Comparing two optionals compares their contents, so the identifier type must keep its
    // equality operator for this policy.
    Observed<std::optional<IdentifiantDiagnostic>, Notification::onDifference> identifiantDiagnostic_{{}};
    // Independent of the identifier cell: storing a new identifier leaves this flag as it was.
    Observed<bool, Notification::onDifference> identifiantCopie_{false};
};

} // namespace kestrion
