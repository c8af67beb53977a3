#pragma once

#include <optional>
#include <string>

namespace kestrion {

// The diagnostics identifiers shown and copied on the About page.
struct IdentifiantDiagnostic {
    std::string amplitude;                // the analytics client's device identifier
    std::optional<std::string> plantages; // the crash reporter's installation identifier, once known

    bool operator==(const IdentifiantDiagnostic&) const = default;

    // "Kestrion diagnostics ID", "A: <amplitude>" and, when known, "F: <plantages>",
    // one line each, no newline at the end.
    std::string texte() const;
};

} // namespace kestrion
