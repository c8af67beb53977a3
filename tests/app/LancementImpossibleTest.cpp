// Where the program cannot work, read from the session's environment before Qt
// starts: an X11 session runs, a Wayland one or no X display gets its sentence.
#include "Kestrion/app/LancementImpossible.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrion {
namespace {

TEST(LancementImpossible, TheSessionDecidesBeforeQtStarts) {
    struct Cas {
        SessionDeLancement session;
        bool affichageRepond;
        std::optional<LancementImpossible> attendu;
    };
    const std::vector<Cas> cas{
        {{"", "x11", ":0"}, true, std::nullopt},
        {{"", "", ":0"}, true, std::nullopt}, // a session manager that names no type
        {{"xcb", "tty", ":1"}, true, std::nullopt},
        {{"", "x11", ""}, true, LancementImpossible::sansAffichageX},
        {{"", "", ":9"}, false, LancementImpossible::sansAffichageX},
        {{"xcb", "", ":9"}, false, LancementImpossible::sansAffichageX},
        {{"", "wayland", ":0"}, true, LancementImpossible::sessionWayland}, // XWayland's DISPLAY
        {{"", "wayland", ""}, false, LancementImpossible::sessionWayland},
        {{"xcb", "wayland", ":0"}, true, LancementImpossible::sessionWayland},
        // Tests run the program on Qt's offscreen platform: no desktop to judge.
        {{"offscreen", "", ""}, false, std::nullopt},
        {{"offscreen", "wayland", ":0"}, true, std::nullopt},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.session.plateformeQt + "|" + c.session.typeSession + "|" + c.session.affichage);
        std::vector<std::string> essais;
        auto resultat = lancementImpossible(c.session, [&](const std::string& nom) {
            essais.push_back(nom);
            return c.affichageRepond;
        });
        EXPECT_EQ(resultat, c.attendu);
        for (const auto& e : essais) EXPECT_EQ(e, c.session.affichage) << "only DISPLAY is tried";
    }
}

TEST(LancementImpossible, EachCaseSaysWhyInOneSentence) {
    EXPECT_EQ(phraseLancementImpossible(LancementImpossible::sansAffichageX, {"", "", ""}),
              "Kestrion needs an X11 desktop session and there is no X display here (DISPLAY is not set).");
    EXPECT_EQ(phraseLancementImpossible(LancementImpossible::sansAffichageX, {"", "", ":9"}),
              "Kestrion needs an X11 desktop session and the X display “:9” cannot be opened.");
    const std::string wayland = phraseLancementImpossible(LancementImpossible::sessionWayland, {"", "wayland", ":0"});
    EXPECT_NE(wayland.find("Wayland session"), std::string::npos);
    EXPECT_NE(wayland.find("login screen"), std::string::npos) << "what to choose there";
    EXPECT_EQ(wayland.find('\n'), std::string::npos);
}

} // namespace
} // namespace kestrion
