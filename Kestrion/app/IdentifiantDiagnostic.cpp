/*
 * Builds the text with each newline placed before its line, so none trails.
 */
#include "Kestrion/app/IdentifiantDiagnostic.h"

namespace kestrion {

std::string IdentifiantDiagnostic::texte() const {
    std::string out = "Kestrion diagnostics ID\nA: " + amplitude;
    if (plantages) out += "\nF: " + *plantages;
    return out;
}

} // namespace kestrion
