// Shows the real windows on models, one after the other, for the X server tests:
// each line on standard input names a view; once it is on screen the program
// answers "ok <window id>" (or "erreur <reason>").
//   reglages <general|connexion|aPropos>
//   installation <G2|G3|G4|G5-cable|G5-wifi|G6>
//   panneau <sans-zone|flottant>   the panel, as a window (no tray) or under the tray icon
//   fermer panneau                 closes the panel ("ok")
//   corps panneau                  where the panel's body lies on the screen ("corps <x> <y> <w> <h>")
//   passes panneau                 the layout passes the panel's widgets have run ("passes <n>")
//   fin
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/QtMainExecutor.h"
#include "Kestrion/desktop/TrayDesktop.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/interface/ControleurBarreMenus.h"
#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurReglages.h"
#include "Kestrion/interface/FenetreKestrion.h"
#include "Kestrion/interface/PanneauMenu.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using namespace kestrion;

namespace {

// Looks the name up in a table built on the first call. An unknown name gives an empty result,
// which main turns into an "erreur commande" answer. The two G5 names lead to the same step with a
// different expected link.
std::optional<EtapeInstallation> etape(const std::string& nom) {
    using L = EtapeInstallation::LienPrevu;
    static const std::map<std::string, EtapeInstallation> etapes{
        {"G2", EtapeInstallation::autoriserEcran()},   {"G3", EtapeInstallation::relancer()},
        {"G4", EtapeInstallation::toucher()},          {"G5-cable", EtapeInstallation::pret(L::cable)},
        {"G5-wifi", EtapeInstallation::pret(L::wifi)}, {"G6", EtapeInstallation::ecranRetire()},
    };
    auto it = etapes.find(nom);
    if (it == etapes.end()) return std::nullopt;
    return it->second;
}

std::optional<PageReglages> page(const std::string& nom) {
    if (nom == "general") return PageReglages::general;
    if (nom == "connexion") return PageReglages::connexion;
    if (nom == "aPropos") return PageReglages::aPropos;
    return std::nullopt;
}

// Returns the first visible match, and Qt promises no order for the top-level widgets. The result
// is therefore only meaningful while one such window is open, which main prepares before each
// view.
FenetreKestrion* fenetreVisible() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FenetreKestrion*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// Counts the layout passes run for the panel's widgets.
class CompteurPasses final : public QObject {
public:
    // Becomes null by itself when the panel is destroyed, and the filter then stops counting
    // instead of comparing with a dead address.
    QPointer<QWidget> fenetre;
    long passes = 0;

protected:
    // Installed on the application, so it sees the events of every object and has to narrow them
    // down to widgets inside the panel's window. Returning false lets each event continue to its
    // receiver. The total is never reset: to measure one action, read it before and after and
    // subtract.
    bool eventFilter(QObject* objet, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest && fenetre)
            if (auto* w = qobject_cast<QWidget*>(objet); w && w->window() == fenetre) ++passes;
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows come and go; the program ends on "fin".
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("kestrion-fenetres-demo"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    auto presentation = std::make_shared<PresentationMac>();
    auto& r = presentation->reglages();
    r.setVersion("1.4 (212)");
    r.setJumelesWiFi({{"a", "Atelier iPad", std::string("Yesterday")}, {"b", "Salon", {}}});
    r.setIdentifiantDiagnostic(IdentifiantDiagnostic{"3f9a27c1d0e4", std::string("F-88")});

    auto installation = std::make_unique<ControleurInstallation>(presentation);
    auto reglages = std::make_unique<ControleurReglages>(presentation);
    QtMainExecutor principal;
    MeasurementLog& journal = MeasurementLog::makeForProgram();
    std::unique_ptr<ControleurBarreMenus> barre;
    std::string genreBarre;
    CompteurPasses compteur;
    app.installEventFilter(&compteur);

    // std::endl also flushes, so a reader at the other end of a pipe gets each answer at once.
    auto repondre = [](const std::string& ligne) { std::cout << ligne << std::endl; };
    // Standard input is watched from the event loop, so the windows keep painting and reacting
    // between commands.
    QSocketNotifier entree(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&entree, &QSocketNotifier::activated, &app, [&] {
        std::string commande, nom;
        // End of input stops the program just like "fin". This is tested before the second word is
        // read, because "fin" has none and the read would wait for more input.
        if (!(std::cin >> commande) || commande == "fin") {
            app.quit();
            return;
        }
        std::cin >> nom;
        // The panel queries and "fermer" return before the reset further down, so asking for a
        // measurement does not itself disturb the windows being measured.
        if (commande == "passes" && nom == "panneau") {
            repondre("passes " + std::to_string(compteur.passes));
            return;
        }
        if (commande == "corps" && nom == "panneau") {
            PanneauMenu* p = barre ? barre->panneau() : nullptr;
            if (!p) {
                repondre("erreur aucun panneau");
                return;
            }
            const QRect c = p->corps();
            // The body is given in the panel's own coordinates, so only its corner needs
            // converting: a body at (10, 8) in a panel whose corner is at (300, 40) on the screen
            // is answered as 310 48, with width and height unchanged.
            const QPoint o = p->mapToGlobal(c.topLeft());
            repondre("corps " + std::to_string(o.x()) + " " + std::to_string(o.y()) + " " + std::to_string(c.width()) +
                     " " + std::to_string(c.height()));
            return;
        }
        if (commande == "fermer" && nom == "panneau") {
            if (barre) barre->fermer();
            // Lets the events caused by closing run before "ok" is sent.
            QApplication::processEvents();
            repondre("ok");
            return;
        }
        // One window at a time.
        presentation->setEtapeInstallation(std::nullopt);
        installation->montrer(std::nullopt);
        // A new controller takes the place of the old one, which is destroyed by the assignment.
        // The handler captures the pointer by reference, so later commands use the new one.
        reglages = std::make_unique<ControleurReglages>(presentation);
        QApplication::processEvents();
        if (commande == "panneau" && (nom == "sans-zone" || nom == "flottant")) {
            // The bar is kept when the same kind is asked for again. For another kind the old bar
            // is destroyed first, so two never exist together.
            if (!barre || genreBarre != nom) {
                barre.reset();
                genreBarre = nom;
                ControleurBarreMenus::Bureau bureau = ControleurBarreMenus::bureauReel(composeTrayDesktop(true),
                                                                                       journal);
                // Reporting that no tray is available selects the panel shown as a window. This
                // and the empty quit action must be set before the controller is constructed with
                // the desktop.
                if (nom == "sans-zone") bureau.zoneDisponible = [] { return false; };
                bureau.quitter = [] {};
                barre = std::make_unique<ControleurBarreMenus>(
                    presentation, principal, [] {}, bureau);
                barre->installer();
                // The panel opens under the icon once the tray has embedded it.
                auto enPlace = [&] {
                    // A missing geometry or one at the origin counts as not placed yet: (0, 0)
                    // keeps waiting, (1200, 4) ends the wait.
                    return barre->geometrieIcone() && barre->geometrieIcone()->topLeft() != QPoint();
                };
                // Each try handles events for up to about 50 ms and then sleeps 50 ms, so 100
                // tries last roughly ten seconds at most. After that the panel is opened anyway.
                // The loop does not run for "sans-zone".
                for (int essai = 0; essai < 100 && nom == "flottant" && !enPlace(); ++essai) {
                    QApplication::processEvents(QEventLoop::AllEvents, 50);
                    usleep(50 * 1000);
                }
            }
            barre->ouvrir();
            // Set once the bar has opened its panel; layout requests a new panel received before
            // this point are not in the count.
            compteur.fenetre = barre->panneau();
            // Runs after this handler has returned. What it uses by reference belongs to main;
            // commande and nom are locals of the handler and must not be used in here.
            QTimer::singleShot(0, &app, [&, repondre] {
                QApplication::processEvents();
                if (!barre->panneau() || !barre->panneau()->isVisible()) {
                    repondre("erreur aucun panneau");
                    return;
                }
                repondre("ok " + std::to_string(barre->panneau()->winId()));
            });
            return;
        }
        if (commande == "installation" && etape(nom)) {
            presentation->setEtapeInstallation(etape(nom));
            installation->montrer(presentation->etapeAffichee());
        } else if (commande == "reglages" && page(nom)) {
            reglages->ouvrir(page(nom));
        } else {
            repondre("erreur commande " + commande + " " + nom);
            return;
        }
        // Answer once the window manager has mapped and painted it.
        QTimer::singleShot(0, &app, [&, repondre] {
            QApplication::processEvents();
            auto* f = fenetreVisible();
            if (!f) {
                repondre("erreur aucune fenêtre");
                return;
            }
            // repaint draws immediately instead of queuing an update, so the content is painted
            // before the identifier is answered.
            f->repaint();
            repondre("ok " + std::to_string(f->winId()));
        });
    });
    return app.exec();
}
