// Shows the real windows on models, one after the other, for the X server tests:
// each line on standard input names a view; once it is on screen the program
// answers "ok <window id>" (or "erreur <reason>").
//   reglages <general|connexion|aPropos>
//   installation <G2|G3|G4|G5-cable|G5-wifi|G6>
//   fin
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurReglages.h"
#include "Kestrion/interface/FenetreKestrion.h"

#include <QApplication>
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

FenetreKestrion* fenetreVisible() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FenetreKestrion*>(w); f && f->isVisible()) return f;
    return nullptr;
}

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

    auto repondre = [](const std::string& ligne) { std::cout << ligne << std::endl; };
    QSocketNotifier entree(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&entree, &QSocketNotifier::activated, &app, [&] {
        std::string commande, nom;
        if (!(std::cin >> commande) || commande == "fin") {
            app.quit();
            return;
        }
        std::cin >> nom;
        // One window at a time.
        presentation->setEtapeInstallation(std::nullopt);
        installation->montrer(std::nullopt);
        reglages = std::make_unique<ControleurReglages>(presentation);
        QApplication::processEvents();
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
            f->repaint();
            repondre("ok " + std::to_string(f->winId()));
        });
    });
    return app.exec();
}
