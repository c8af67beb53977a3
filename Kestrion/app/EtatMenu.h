#pragma once

#include "Kestrion/app/AppareilEnSession.h"
#include "Kestrion/app/AppareilPresente.h"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrion {

// Which menu the panel shows. No equality: a write always notifies.
struct EtatMenu {
    struct AucunAppareil {
        std::vector<AppareilPresente> surCeWiFi; // paired screens ready on this Wi-Fi network
    };
    struct Session {
        AppareilEnSession appareil;
    };
    struct Plusieurs {
        std::vector<AppareilEnSession> appareils;
    };
    struct Probleme {
        AppareilPresente appareilEnAttente; // waits while screen recording is withdrawn
    };
    enum class Cas : std::uint8_t { aucunAppareil, session, plusieurs, probleme };

    std::variant<AucunAppareil, Session, Plusieurs, Probleme> valeur;

    static EtatMenu aucunAppareil(std::vector<AppareilPresente> surCeWiFi = {}) {
        return {AucunAppareil{std::move(surCeWiFi)}};
    }
    static EtatMenu session(AppareilEnSession appareil) { return {Session{std::move(appareil)}}; }
    static EtatMenu plusieurs(std::vector<AppareilEnSession> appareils) { return {Plusieurs{std::move(appareils)}}; }
    static EtatMenu probleme(AppareilPresente appareilEnAttente) { return {Probleme{std::move(appareilEnAttente)}}; }

    Cas cas() const { return static_cast<Cas>(valeur.index()); }
    const AucunAppareil* siAucunAppareil() const { return std::get_if<AucunAppareil>(&valeur); }
    const Session* siSession() const { return std::get_if<Session>(&valeur); }
    const Plusieurs* siPlusieurs() const { return std::get_if<Plusieurs>(&valeur); }
    const Probleme* siProbleme() const { return std::get_if<Probleme>(&valeur); }
};

// The menu's code in log lines: "H1", "H2", "H3", "H5".
std::string_view code(EtatMenu::Cas cas);
std::string_view nomCas(EtatMenu::Cas cas);

} // namespace kestrion
