/*
 * Reads the session's environment, decides whether the program can run in it, and words the
 * refusal. The same session goes to the judgement and to the sentence, because the sentence quotes
 * its display name.
 */
#include "Kestrion/app/LancementImpossible.h"

#include <cstdlib>

namespace kestrion {

namespace {

// An unset variable and an empty one both give "". The null test is needed because a std::string
// cannot be built from a null pointer.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

SessionDeLancement SessionDeLancement::courante() {
    return {variable("QT_QPA_PLATFORM"), variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
}

std::optional<LancementImpossible> lancementImpossible(const SessionDeLancement& session,
                                                       const std::function<bool(const std::string&)>& affichageOuvert) {
    // "xcb" may carry options ("xcb:..."); anything else is a platform the tests chose.
    if (!session.plateformeQt.empty() && session.plateformeQt.rfind("xcb", 0) != 0) return std::nullopt;
    // XWayland gives a Wayland session a DISPLAY too, but the desktop is not X's to capture.
    if (session.typeSession == "wayland") return LancementImpossible::sessionWayland;
    // The empty test comes first, so affichageOuvert is called only with a name to try.
    if (session.affichage.empty() || !affichageOuvert(session.affichage)) return LancementImpossible::sansAffichageX;
    return std::nullopt;
}

std::string phraseLancementImpossible(LancementImpossible cas, const SessionDeLancement& session) {
    switch (cas) {
    case LancementImpossible::sessionWayland:
        return "Kestrion needs an X11 desktop session and this is a Wayland session: log out, choose "
               "“GNOME on Xorg” (or another X11 session) with the gear button of the login screen, and log in "
               "again.";
    case LancementImpossible::sansAffichageX:
        // One case covers two causes: an empty name means nothing was tried, otherwise opening the
        // named display failed.
        if (session.affichage.empty())
            return "Kestrion needs an X11 desktop session and there is no X display here (DISPLAY is not set).";
        return "Kestrion needs an X11 desktop session and the X display “" + session.affichage + "” cannot be opened.";
    }
    return {};
}

} // namespace kestrion
