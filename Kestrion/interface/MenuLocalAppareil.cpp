/*
 * Fills a pop-up menu from the known devices, keeping a list of ids parallel to the labels so that
 * a chosen index maps back to an id.
 */
#include "Kestrion/interface/MenuLocalAppareil.h"

#include <vector>

namespace kestrion {

ContenuPage::Menu menuLocalAppareil(const std::string& titre, const ReglagesPresentation& reglages,
                                    const std::optional<std::string>& choix,
                                    std::function<void(std::optional<std::string>)> ecrire) {
    ContenuPage::Menu menu{titre, {}, std::nullopt, {}};
    std::vector<std::string> ids;
    for (const auto& connu : reglages.appareilsConnus()) {
        // ids.size() is this item's index, as its id is pushed just after. A choice not in the
        // list leaves nothing chosen.
        if (choix && connu.appareil.id == *choix && !menu.choisi) menu.choisi = ids.size();
        ids.push_back(connu.appareil.id);
        menu.libelles.push_back(connu.appareil.nom);
    }
    // Copies the ids, as the closure outlives this call; an index past the end writes nothing.
    menu.choisir = [ids, ecrire = std::move(ecrire)](std::size_t i) {
        if (i < ids.size() && ecrire) ecrire(ids[i]);
    };
    return menu;
}

} // namespace kestrion
