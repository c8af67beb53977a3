#pragma once
// The panel's More menu: settings, help while the switch is on, the pending update,
// quit. Built anew at every press of the More button.
#include <QMenu>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrion {

struct GestesMenuPlus {
    std::function<void()> reglages;
    std::function<void()> aide;
    std::function<void()> miseAJour;
};

struct EntreeMenuPlus {
    enum class Genre { reglages, aide, separateur, miseAJour, quitter };
    Genre genre;
    std::string titre;     // empty for a separator
    std::string raccourci; // the key with the command modifier, empty for none
    bool operator==(const EntreeMenuPlus&) const = default;
};

std::vector<EntreeMenuPlus> entreesMenuPlus(bool miseAJour, bool aide);

// `quitter` ends the application; none: QCoreApplication::quit().
std::unique_ptr<QMenu> menuPlus(bool miseAJour, bool aide, GestesMenuPlus gestes, std::function<void()> quitter = {});

} // namespace kestrion
