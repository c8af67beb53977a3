#include "Kestrion/interface/PanneauMenu.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace kestrion {

PanneauMenu::PanneauMenu(Genre genre, QWidget* contenu) : QWidget(nullptr), genre_(genre) {
    if (genre_ == Genre::flottant) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setWindowFlags(Qt::Window);
    }
    setWindowTitle(QStringLiteral("Kestrion"));
    setAccessibleName(QStringLiteral("Kestrion"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(contenu);
}

void PanneauMenu::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        if (fermer) fermer();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PanneauMenu::closeEvent(QCloseEvent* e) {
    // The person's close button goes through the controller, which reports it; a
    // close asked by the application (quitting) is let through, or it would stop the quit.
    if (!e->spontaneous()) {
        QWidget::closeEvent(e);
        return;
    }
    e->ignore();
    if (fermer) fermer();
}

void PanneauMenu::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) emit desactive();
}

} // namespace kestrion
