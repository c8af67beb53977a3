#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrion {

// Where the program cannot work: its windows, the capture, the virtual display
// and the input all go through an X11 session.
enum class LancementImpossible : std::uint8_t { sansAffichageX, sessionWayland };

// What decides it, as the process's environment gives it.
struct SessionDeLancement {
    std::string plateformeQt; // QT_QPA_PLATFORM
    std::string typeSession;  // XDG_SESSION_TYPE
    std::string affichage;    // DISPLAY
    static SessionDeLancement courante();
};

// Nothing when the program can run. A Qt platform other than X's (offscreen, as
// tests run the program) stands for a desktop of its own and is not judged.
// `affichageOuvert` tries the X display of that name.
std::optional<LancementImpossible> lancementImpossible(const SessionDeLancement& session,
                                                       const std::function<bool(const std::string&)>& affichageOuvert);

// The one sentence a person reads on standard error, in the engine log and, in a
// Wayland session, in a message box.
std::string phraseLancementImpossible(LancementImpossible cas, const SessionDeLancement& session);

} // namespace kestrion
