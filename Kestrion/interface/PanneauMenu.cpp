#include "Kestrion/interface/PanneauMenu.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/OmbrePortee.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kestrion {

PanneauMenu::PanneauMenu(Genre genre, QWidget* contenu) : QWidget(nullptr), genre_(genre), contenu_(contenu) {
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

QRect PanneauMenu::corps() const { return contenu_ ? contenu_->geometry() : rect(); }

QMargins PanneauMenu::margesOmbre() const {
    if (!ombre_) return {};
    // The blur spreads about its radius around the shape, shifted by the offset.
    const int cote = int(std::ceil(flouOmbre));
    return {cote, cote - int(decalageOmbre.y()), cote, cote + int(decalageOmbre.y())};
}

void PanneauMenu::porterOmbre(bool oui) {
    if (genre_ != Genre::flottant) oui = false;
    ombre_ = oui;
    appliquerMarges(margesOmbre());
}

void PanneauMenu::appliquerMarges(QMargins m) {
    if (!ombre_) m = {};
    if (m == marges_) return;
    marges_ = m;
    layout()->setContentsMargins(m);
    update();
}

void PanneauMenu::paintEvent(QPaintEvent*) {
    if (!ombre_) return;
    // Blurred once a size: the body's own repaints show the window beneath them.
    if (ombreFaite_.size() != size() || ombrePour_ != corps()) {
        ombrePour_ = corps();
        ombreFaite_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        ombreFaite_.fill(Qt::transparent);
        QPainter q(&ombreFaite_);
        q.setRenderHint(QPainter::Antialiasing);
        const QPainterPath forme = rectangleContinu(QRectF(ombrePour_), rayon);
        // Only around the body: under its translucent material the shadow would darken it.
        QPainterPath autour;
        autour.addRect(QRectF(rect()));
        q.setClipPath(autour.subtracted(forme));
        peindreOmbre(q, forme, QColor::fromRgbF(0, 0, 0, 0.35f), flouOmbre, decalageOmbre);
    }
    QPainter p(this);
    p.drawImage(0, 0, ombreFaite_);
}

void PanneauMenu::mousePressEvent(QMouseEvent* e) {
    // A press on the shadow is a press beside the panel.
    if (ombre_ && !corps().contains(e->position().toPoint())) {
        e->accept();
        if (fermer) fermer();
        return;
    }
    QWidget::mousePressEvent(e);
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
