#include "Kestrion/interface/FenetreKestrion.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace kestrion {

FenetreKestrion::FenetreKestrion(QSize taille, QWidget* parent) : QWidget(parent, Qt::Window) {
    installerAccessibiliteFenetres();
    setWindowTitle(QStringLiteral("Kestrion"));
    setFixedSize(taille);
    // Centred on the screen; the window manager may still place it as it likes.
    if (const QScreen* ecran = QGuiApplication::primaryScreen()) {
        const QRect zone = ecran->availableGeometry();
        move(zone.center() - QPoint(taille.width() / 2, taille.height() / 2));
    }
    // Kept across closings: the controller decides when the window goes.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void FenetreKestrion::mettreDevant() {
    show();
    raise();
    activateWindow();
}

void FenetreKestrion::closeEvent(QCloseEvent* event) {
    // The handler may detach itself (and so destroy this very function): run a copy.
    auto surFermeture = surFermeture_;
    QWidget::closeEvent(event);
    if (surFermeture) surFermeture();
}

} // namespace kestrion
