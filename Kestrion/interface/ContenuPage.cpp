/*
 * Walks the blocks of a settings page in two ways. forme writes a compact key of its structure and
 * fixed texts, to be compared with another content's key, and textes collects the texts themselves
 * in display order. Both visit the blocks in order and hand groups to a helper of their own, so a
 * new kind of block needs a branch in each.
 */
#include "Kestrion/interface/ContenuPage.h"

namespace kestrion {

namespace {
// Merges several lambdas into one overloaded visitor. None of those passed below is generic, so an
// alternative without a matching lambda fails to compile.
template <class... F> struct Cas : F... { using F::operator()...; };
template <class... F> Cas(F...) -> Cas<F...>;

// The length in bytes comes before the text, so a text holding marker letters or digits cannot be
// mistaken for structure: 't' with "ab" gives "t2:ab".
void ajouter(std::string& s, char genre, const std::string& texte) {
    s += genre;
    s += std::to_string(texte.size());
    s += ':';
    s += texte;
}

void formeGroupe(std::string& s, const ContenuPage::Groupe& g) {
    s += '{';
    for (const auto& e : g.elements) {
        if (std::holds_alternative<ContenuPage::Filet>(e)) {
            s += '-';
            continue;
        }
        const auto& l = std::get<ContenuPage::Ligne>(e);
        ajouter(s, 'L', l.cle);
        ajouter(s, 't', l.titre);
        // A missing subtitle writes nothing while an empty one writes "s0:", so the two give
        // different shapes.
        if (l.sousTitre) ajouter(s, 's', *l.sousTitre);
        // The state of a switch and the chosen index are left out, so flipping or choosing keeps
        // the shape. Labels are written, so adding or renaming an option changes it.
        std::visit(Cas{
                       [&](std::monostate) { s += '0'; },
                       [&](const ContenuPage::Interrupteur&) { s += 'I'; },
                       [&](const ContenuPage::Menu& m) {
                           ajouter(s, 'M', m.titre);
                           for (const auto& o : m.libelles) ajouter(s, 'o', o);
                       },
                       [&](const ContenuPage::Segment& m) {
                           s += 'S';
                           for (const auto& o : m.libelles) ajouter(s, 'o', o);
                       },
                       [&](const ContenuPage::Bouton& b) { ajouter(s, 'B', b.libelle); },
                   },
                   l.accessoire);
    }
    s += '}';
}

// Rules between rows carry no text and are skipped. A row gives its title, its subtitle, then its
// option labels or button label; its key and the title of a pop-up menu are not collected.
void textesGroupe(std::vector<std::string>& t, const ContenuPage::Groupe& g) {
    for (const auto& e : g.elements) {
        if (!std::holds_alternative<ContenuPage::Ligne>(e)) continue;
        const auto& l = std::get<ContenuPage::Ligne>(e);
        t.push_back(l.titre);
        if (l.sousTitre) t.push_back(*l.sousTitre);
        if (const auto* m = std::get_if<ContenuPage::Menu>(&l.accessoire))
            for (const auto& o : m->libelles) t.push_back(o);
        if (const auto* m = std::get_if<ContenuPage::Segment>(&l.accessoire))
            for (const auto& o : m->libelles) t.push_back(o);
        if (const auto* b = std::get_if<ContenuPage::Bouton>(&l.accessoire)) t.push_back(b->libelle);
    }
}
} // namespace

std::string ContenuPage::forme() const {
    // The layout comes first as one digit: a centred page holding only a 64-wide icon gives
    // "2C2:64".
    std::string s(1, static_cast<char>('0' + static_cast<int>(disposition)));
    for (const auto& bloc : blocs) {
        std::visit(Cas{
                       [&](const Groupe& g) { formeGroupe(s, g); },
                       [&](const Section& x) {
                           ajouter(s, 'T', x.titre);
                           formeGroupe(s, x.groupe);
                       },
                       [&](const Phrase& x) { ajouter(s, 'P', x.texte); },
                       [&](const BoutonADroite& x) { ajouter(s, 'D', x.bouton.libelle); },
                       [&](const Icone& x) { ajouter(s, 'C', std::to_string(x.cote)); },
                       [&](const TexteSecondaire& x) { ajouter(s, 'V', x.texte); },
                       [&](const Diagnostic&) { s += 'G'; },
                       [&](const BoutonSeul& x) { ajouter(s, 'U', x.bouton.libelle); },
                       [&](const Legende& x) { ajouter(s, 'E', x.texte); },
                   },
                   bloc);
    }
    return s;
}

std::vector<std::string> ContenuPage::textes() const {
    std::vector<std::string> t;
    for (const auto& bloc : blocs) {
        std::visit(Cas{
                       [&](const Groupe& g) { textesGroupe(t, g); },
                       [&](const Section& x) {
                           t.push_back(x.titre);
                           textesGroupe(t, x.groupe);
                       },
                       [&](const Phrase& x) { t.push_back(x.texte); },
                       [&](const BoutonADroite& x) { t.push_back(x.bouton.libelle); },
                       [&](const Icone&) {},
                       [&](const TexteSecondaire& x) { t.push_back(x.texte); },
                       [&](const Diagnostic& x) {
                           // This heading is not stored in the block, so it is added here ahead of
                           // the value.
                           t.push_back("Diagnostics ID");
                           t.push_back(x.valeur);
                       },
                       [&](const BoutonSeul& x) { t.push_back(x.bouton.libelle); },
                       [&](const Legende& x) { t.push_back(x.texte); },
                   },
                   bloc);
    }
    return t;
}

} // namespace kestrion
