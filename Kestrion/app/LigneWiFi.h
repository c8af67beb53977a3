#pragma once

#include <cstdint>
#include <string_view>

namespace kestrion {

// The state of the session menu's Wi-Fi row.
enum class LigneWiFi : std::uint8_t {
    jamaisAutorise,    // no Wi-Fi permission yet: the row offers it
    enCours,           // the key hand-over started, its answer is awaited
    attendLAppareil,   // the screen waits for the person to accept on it
    fait,              // the hand-over just succeeded
    dejaAutorise,      // allowed on Wi-Fi before
    refuseSurAppareil, // declined on the screen
    echec,             // failed for any other reason
};

constexpr std::string_view nomCas(LigneWiFi ligne) {
    switch (ligne) {
    case LigneWiFi::jamaisAutorise: return "jamaisAutorise";
    case LigneWiFi::enCours: return "enCours";
    case LigneWiFi::attendLAppareil: return "attendLAppareil";
    case LigneWiFi::fait: return "fait";
    case LigneWiFi::dejaAutorise: return "dejaAutorise";
    case LigneWiFi::refuseSurAppareil: return "refuseSurAppareil";
    case LigneWiFi::echec: return "echec";
    }
    return {};
}

} // namespace kestrion
