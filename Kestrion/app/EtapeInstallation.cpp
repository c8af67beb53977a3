/*
 * Turns an installation step into its log code or its case name, and compares two steps by case. A
 * missing step has the code "aucune", while the empty text is left for a Cas value outside the
 * enumerators.
 */
#include "Kestrion/app/EtapeInstallation.h"

namespace kestrion {

std::string_view code(EtapeInstallation::Cas cas) {
    switch (cas) {
    case EtapeInstallation::Cas::autoriserEcran: return "G2";
    case EtapeInstallation::Cas::relancer: return "G3";
    case EtapeInstallation::Cas::toucher: return "G4";
    case EtapeInstallation::Cas::pret: return "G5";
    case EtapeInstallation::Cas::ecranRetire: return "G6";
    }
    return {};
}

std::string_view code(const std::optional<EtapeInstallation>& etape) {
    return etape ? code(etape->cas) : std::string_view("aucune");
}

std::string_view nomCas(EtapeInstallation::Cas cas) {
    switch (cas) {
    case EtapeInstallation::Cas::pret: return "pret";
    case EtapeInstallation::Cas::autoriserEcran: return "autoriserEcran";
    case EtapeInstallation::Cas::relancer: return "relancer";
    case EtapeInstallation::Cas::toucher: return "toucher";
    case EtapeInstallation::Cas::ecranRetire: return "ecranRetire";
    }
    return {};
}

bool memeCas(const std::optional<EtapeInstallation>& a, const std::optional<EtapeInstallation>& b) {
    // With one side missing the answer is false, with both missing true. The link is not compared,
    // so `pret` by cable and `pret` by Wi-Fi count as the same case.
    if (!a || !b) return !a && !b;
    return a->cas == b->cas;
}

} // namespace kestrion
