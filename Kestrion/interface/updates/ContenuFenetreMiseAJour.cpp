/*
 * Turns each state of an update into plain data for its window: a message, a detail text and a
 * list of buttons. Each function starts from an empty content and fills in what its state needs;
 * none of them draws or acts.
 */
#include "Kestrion/interface/updates/ContenuFenetreMiseAJour.h"

namespace kestrion {

using C = ContenuFenetreMiseAJour;

C C::trouvee(const UpdateItem& item, const UserUpdateState& etat) {
    C c;
    c.message = "A new version of Kestrion is available.";
    c.notes = item.notes;
    // Tested before the stage, which therefore has no effect here: a copy run by a package manager
    // gets no install button.
    if (etat.packageManaged) {
        c.detail = "Kestrion " + item.label() +
                   " is available. This copy of Kestrion is updated by your system\u2019s package manager: "
                   "install the update from there.";
        // "OK" stands for plusTard here, not for fermer as in the later states.
        c.boutons = {{Bouton::ignorer, "Skip This Version"}, {Bouton::plusTard, "OK", true}};
        return c;
    }
    // Any stage other than readyToInstall gets the text that announces a download.
    c.detail = etat.stage == UserUpdateState::Stage::readyToInstall
                   ? "Kestrion " + item.label() + " is downloaded and will be installed when you quit Kestrion."
                   : "Kestrion " + item.label() +
                         " is available. It is downloaded now and installed when you quit "
                         "Kestrion.";
    c.boutons = {
        {Bouton::ignorer, "Skip This Version"}, {Bouton::plusTard, "Later"}, {Bouton::installer, "Install", true}};
    return c;
}

C C::telechargement(const UpdateItem& item) {
    C c;
    c.message = "Downloading Kestrion " + item.label() + "\u2026";
    c.detail = "The update is checked before it is unpacked.";
    c.boutons = {{Bouton::fermer, "Hide", true}};
    return c;
}

C C::prete(const UpdateItem& item) {
    C c;
    c.message = "Kestrion " + item.label() + " is ready.";
    c.detail = "It will be installed when you quit Kestrion.";
    c.boutons = {{Bouton::fermer, "OK", true}};
    return c;
}

C C::aJour(const std::string& version) {
    C c;
    c.message = "Kestrion is up to date.";
    c.detail = "Version " + version + " is the newest version available.";
    c.boutons = {{Bouton::fermer, "OK", true}};
    return c;
}

C C::erreur(const UpdateError& erreur) {
    C c;
    c.message = "The update did not complete.";
    // The error's own description is shown unchanged.
    c.detail = erreur.description;
    c.boutons = {{Bouton::fermer, "OK", true}};
    return c;
}

} // namespace kestrion
