#pragma once

namespace kestrion {

// The feature switches: whether a whole page, row or menu item is shown at all.
// No equality. Default-made, every switch is off; this program's values come
// from deCeProgramme().
struct Fonctions {
    bool pencil = false;
    bool macSound = false;
    bool headlessMac = false;
    bool macAsDisplay = false;
    bool sharedInput = false;
    bool aide = false;
    bool ouvrirAuDemarrage = false;
    bool prioriteImage = false;
    bool connecterAuBranchement = false;
    bool wifi = false;
    bool rapport = false;

    // Pencil, help and open at login on; the other eight off.
    static constexpr Fonctions deCeProgramme() {
        Fonctions f;
        f.pencil = true;
        f.aide = true;
        f.ouvrirAuDemarrage = true;
        return f;
    }
};

} // namespace kestrion
