/*
 * Builds the Display page from the settings and gives each choice a closure that writes back to
 * them. The closures share ownership of the settings and hold nothing of the page object, so they
 * stay usable after it is gone. A control reports a position, which is turned back into a value
 * through the same array that ordered its labels.
 */
#include "Kestrion/interface/PageAffichage.h"

#include "Kestrion/app/TailleAffichage.h"

#include <array>
#include <utility>

namespace kestrion {

namespace {
// The order here is both the order on screen and the meaning of the index given to choisir.
constexpr std::array<std::pair<ReglagesPresentation::Priorite, const char*>, 2> priorites{{
    {ReglagesPresentation::Priorite::fluidite, "Smoother motion"},
    {ReglagesPresentation::Priorite::nettete, "Sharper text"},
}};
} // namespace

ContenuPage PageAffichage::contenu() const {
    auto r = reglages;
    ContenuPage page;
    if (fonctions.prioriteImage) {
        ContenuPage::Segment segment;
        for (const auto& [valeur, libelle] : priorites) {
            segment.libelles.emplace_back(libelle);
            // The label was just added, so its index is the size less one: 1 for "Sharper text".
            if (valeur == r->priorite()) segment.choisi = segment.libelles.size() - 1;
        }
        segment.choisir = [r](std::size_t i) {
            if (i < priorites.size()) r->setPriorite(priorites[i].first);
        };
        ContenuPage::Groupe groupe;
        groupe.elements.push_back(ContenuPage::Ligne{"priorite", "Prefer", std::nullopt, std::move(segment)});
        page.blocs.push_back(std::move(groupe));
    }
    const auto& connus = r->appareilsConnus();
    if (!connus.empty()) {
        ContenuPage::Section section{"Default size", {}};
        for (const auto& connu : connus) {
            // A rule goes before each row but the first, which is recognised by its id; this
            // relies on ids being distinct.
            if (connu.appareil.id != connus.front().appareil.id)
                section.groupe.elements.push_back(ContenuPage::Filet{});
            ContenuPage::Menu menu{connu.appareil.nom, {}, std::nullopt, {}};
            for (TailleAffichage t : toutesLesTailles) {
                menu.libelles.emplace_back(libelle(t));
                if (t == connu.tailleParDefaut) menu.choisi = menu.libelles.size() - 1;
            }
            // Only this device's size changes, found again by its id at the time of the choice.
            menu.choisir = [r, id = connu.appareil.id](std::size_t i) {
                if (i >= toutesLesTailles.size()) return;
                // Works on a copy and hands the whole list back through the setter. If the device
                // has left the list meanwhile, no entry changes.
                auto liste = r->appareilsConnus();
                for (auto& a : liste)
                    if (a.appareil.id == id) a.tailleParDefaut = toutesLesTailles[i];
                r->setAppareilsConnus(std::move(liste));
            };
            section.groupe.elements.push_back(
                ContenuPage::Ligne{"taille:" + connu.appareil.id, connu.appareil.nom, std::nullopt, std::move(menu)});
        }
        page.blocs.push_back(std::move(section));
    }
    return page;
}

} // namespace kestrion
