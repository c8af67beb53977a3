#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The step the installation window shows. No equality: compare by case.
struct EtapeInstallation {
    enum class LienPrevu : std::uint8_t { cable, wifi };
    enum class Cas : std::uint8_t { pret, autoriserEcran, relancer, toucher, ecranRetire };

    Cas cas = Cas::autoriserEcran;
    LienPrevu lien = LienPrevu::cable; // read for `pret` only

    static EtapeInstallation pret(LienPrevu lien) { return {Cas::pret, lien}; }
    static EtapeInstallation autoriserEcran() { return {Cas::autoriserEcran}; }
    static EtapeInstallation relancer() { return {Cas::relancer}; }
    static EtapeInstallation toucher() { return {Cas::toucher}; }
    static EtapeInstallation ecranRetire() { return {Cas::ecranRetire}; }

    bool est(Cas c) const { return cas == c; }
};

// The step's code in log lines: "G2" (autoriserEcran), "G3" (relancer), "G4" (toucher),
// "G5" (pret), "G6" (ecranRetire).
std::string_view code(EtapeInstallation::Cas cas);
// The same, with "aucune" for no step.
std::string_view code(const std::optional<EtapeInstallation>& etape);
std::string_view nomCas(EtapeInstallation::Cas cas);

// Whether two optional steps have the same case (none equals none).
bool memeCas(const std::optional<EtapeInstallation>& a, const std::optional<EtapeInstallation>& b);

} // namespace kestrion
