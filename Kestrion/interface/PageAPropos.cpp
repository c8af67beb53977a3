/*
 * Builds the About page as a list of blocks from the settings as they stand at the call, so a
 * later change shows only when contenu runs again. The diagnostics row needs an identifier and the
 * report button needs rapport. reglages must not be null.
 */
#include "Kestrion/interface/PageAPropos.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace kestrion {

std::string identifiantCourt(const IdentifiantDiagnostic& identifiant) {
    // Characters as a person counts them, so a combined character is never cut in two.
    const QString texte = QString::fromStdString(identifiant.amplitude);
    QTextBoundaryFinder fin(QTextBoundaryFinder::Grapheme, texte);
    qsizetype position = 0;
    // A shorter text ends the loop early with position at its end: "abc" gives "abc…", with the
    // ellipsis all the same.
    for (int n = 0; n < 8; ++n) {
        const qsizetype suivante = fin.toNextBoundary();
        if (suivante < 0) break;
        position = suivante;
    }
    return texte.left(position).toStdString() + "\u2026";
}

ContenuPage PageAPropos::contenu() const {
    ContenuPage page;
    page.disposition = ContenuPage::Disposition::centree;
    page.blocs.push_back(ContenuPage::Icone{64});
    page.blocs.push_back(ContenuPage::TexteSecondaire{"Version " + reglages->version()});
    if (const auto& identifiant = reglages->identifiantDiagnostic()) {
        // Copied to a local so that the click's closure holds the function itself and not a
        // pointer to this page.
        auto copie = copier;
        // The label is short or "Copied", but the click hands over the whole identifier.
        page.blocs.push_back(ContenuPage::Diagnostic{reglages->identifiantCopie() ? std::string("Copied")
                                                                                  : identifiantCourt(*identifiant),
                                                     [copie, id = *identifiant] {
                                                         if (copie) copie(id);
                                                     }});
    }
    if (rapport) {
        page.blocs.push_back(ContenuPage::BoutonSeul{{"Send a report", actions.envoyerRapport}, 24});
        page.blocs.push_back(ContenuPage::Legende{"Sends a short log to help fix a problem."});
    }
    return page;
}

} // namespace kestrion
