#pragma once

#include "Kestrion/app/Observation.h"
#include "kit/KnownPeer.h"
#include "kit/PeerInfo.h"
#include "kit/WifiSetup.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The bridge's observable copy of the monitor's Wi-Fi facts; no view reads it.
// Every property but the two closures notifies only a different value; the
// closures notify on every write. Main thread only.
class EtatWifi final {
public:
    // The screen on the cable, and whether it already holds a valid key from this computer.
    struct EcranBranche {
        PeerInfo ecran;
        bool dejaJumele = false;
        bool operator==(const EcranBranche&) const = default;
    };

    EtatWifi() = default;
    EtatWifi(const EtatWifi&) = delete;
    EtatWifi& operator=(const EtatWifi&) = delete;

    const std::optional<EcranBranche>& ecranBranche() const { return ecranBranche_.get(); }
    void setEcranBranche(std::optional<EcranBranche> v) { ecranBranche_.set(std::move(v)); }

    const WifiSetup& ouverture() const { return ouverture_.get(); }
    void setOuverture(WifiSetup v) { ouverture_.set(std::move(v)); }

    const std::vector<KnownPeer>& appareilsConnus() const { return appareilsConnus_.get(); }
    void setAppareilsConnus(std::vector<KnownPeer> v) { appareilsConnus_.set(std::move(v)); }

    const std::vector<KnownPeer>& aRebrancher() const { return aRebrancher_.get(); }
    void setARebrancher(std::vector<KnownPeer> v) { aRebrancher_.set(std::move(v)); }

    const std::vector<KnownPeer>& pretsEnWifi() const { return pretsEnWifi_.get(); }
    void setPretsEnWifi(std::vector<KnownPeer> v) { pretsEnWifi_.set(std::move(v)); }

    const std::vector<PeerInfo>& vusSansJumelage() const { return vusSansJumelage_.get(); }
    void setVusSansJumelage(std::vector<PeerInfo> v) { vusSansJumelage_.set(std::move(v)); }

    const std::optional<std::string>& oubliRefuse() const { return oubliRefuse_.get(); }
    void setOubliRefuse(std::optional<std::string> v) { oubliRefuse_.set(std::move(v)); }

    // Starts a key hand-over to the screen of that identifier.
    const std::function<void(const std::string&)>& ouvrirLeWifi() const { return ouvrirLeWifi_.get(); }
    void setOuvrirLeWifi(std::function<void(const std::string&)> v) { ouvrirLeWifi_.set(std::move(v)); }

    // Tells the engine the end of a hand-over was seen.
    const std::function<void()>& finVue() const { return finVue_.get(); }
    void setFinVue(std::function<void()> v) { finVue_.set(std::move(v)); }

private:
    Observed<std::optional<EcranBranche>> ecranBranche_;
    Observed<WifiSetup> ouverture_{WifiSetup::idle()};
    Observed<std::vector<KnownPeer>> appareilsConnus_;
    Observed<std::vector<KnownPeer>> aRebrancher_;
    Observed<std::vector<KnownPeer>> pretsEnWifi_;
    Observed<std::vector<PeerInfo>> vusSansJumelage_;
    Observed<std::optional<std::string>> oubliRefuse_;
    Observed<std::function<void(const std::string&)>, Notification::everyWrite> ouvrirLeWifi_{
        [](const std::string&) {}};
    Observed<std::function<void()>, Notification::everyWrite> finVue_{[] {}};
};

} // namespace kestrion
