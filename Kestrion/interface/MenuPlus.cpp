/*
 * Lists the menu's entries as plain values first, then turns each one into a separator or an item
 * with its gesture and shortcut. The caller owns the returned menu.
 */
#include "Kestrion/interface/MenuPlus.h"

#include "Kestrion/interface/ElementMenu.h"

#include <QCoreApplication>

namespace kestrion {

// With both flags the order is Settings, Help, separator, update, separator, Quit; with neither it
// is Settings, separator, Quit. The update brings its own separator, so two never meet.
std::vector<EntreeMenuPlus> entreesMenuPlus(bool miseAJour, bool aide) {
    using G = EntreeMenuPlus::Genre;
    std::vector<EntreeMenuPlus> e{{G::reglages, "Settings\u2026", ","}};
    if (aide) e.push_back({G::aide, "Help", ""});
    e.push_back({G::separateur, "", ""});
    if (miseAJour) {
        e.push_back({G::miseAJour, "Update available\u2026", ""});
        e.push_back({G::separateur, "", ""});
    }
    e.push_back({G::quitter, "Quit", "q"});
    return e;
}

std::unique_ptr<QMenu> menuPlus(bool miseAJour, bool aide, GestesMenuPlus gestes, std::function<void()> quitter) {
    auto menu = std::make_unique<QMenu>();
    menu->setAccessibleName(QStringLiteral("More"));
    for (const EntreeMenuPlus& e : entreesMenuPlus(miseAJour, aide)) {
        using G = EntreeMenuPlus::Genre;
        if (e.genre == G::separateur) {
            menu->addSeparator();
            continue;
        }
        std::function<void()> geste;
        switch (e.genre) {
        case G::reglages: geste = gestes.reglages; break;
        case G::aide: geste = gestes.aide; break;
        case G::miseAJour: geste = gestes.miseAJour; break;
        // An empty quitter falls back to ending the application; the other gestures are passed on
        // as given, even when empty.
        case G::quitter: geste = quitter ? quitter : [] { QCoreApplication::quit(); }; break;
        case G::separateur: break;
        }
        // "q" becomes Ctrl+Q and "," becomes Ctrl+, while an empty string gives no shortcut. Qt
        // maps Ctrl to the Command key on macOS.
        const QKeySequence raccourci = e.raccourci.empty()
                                           ? QKeySequence()
                                           : QKeySequence(QStringLiteral("Ctrl+") +
                                                          QString::fromStdString(e.raccourci).toUpper());
        menu->addAction(new ElementMenu(QString::fromStdString(e.titre), raccourci, std::move(geste), menu.get()));
    }
    return menu;
}

} // namespace kestrion
