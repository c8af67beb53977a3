/*
 * Covers the primary screen with a frameless window and hands Escape to a replaceable handler,
 * leaving other keys to Qt.
 */
#include "Kestrion/interface/FenetrePleinEcran.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace kestrion {

FenetrePleinEcran::FenetrePleinEcran(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    installerAccessibiliteFenetres();
    setWindowTitle(QStringLiteral("Kestrion"));
    const QScreen* ecran = QGuiApplication::primaryScreen();
    // The fixed size serves only when Qt reports no primary screen.
    setGeometry(ecran ? ecran->geometry() : QRect(0, 0, 1512, 982));
    // Takes the keyboard, so Escape reaches it.
    setFocusPolicy(Qt::StrongFocus);
}

void FenetrePleinEcran::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed even when the handler is empty.
        if (echap_) echap_();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrion
