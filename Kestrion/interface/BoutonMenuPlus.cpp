/*
 * Opens a freshly built menu under a round button, from the mouse, the keyboard or a direct call,
 * all through ouvrir(). The factory hands over a menu that then owns itself and is deleted on
 * closing, while menu_ is a QPointer that turns null once it is gone. menuAffiche tells listeners
 * when a menu appears and when it hides.
 */
#include "Kestrion/interface/BoutonMenuPlus.h"

#include "Kestrion/interface/BoutonRond.h"
#include "Kestrion/interface/Palette.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace kestrion {

BoutonMenuPlus::BoutonMenuPlus(FabriqueMenu fabriquerMenu, QWidget* parent)
    : QWidget(parent), fabriquerMenu_(std::move(fabriquerMenu)) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("More"));
}

BoutonMenuPlus::~BoutonMenuPlus() {
    // Deferred deletion lets a menu action that is still running finish, even if it led to the
    // destruction of this button.
    if (menu_) menu_->deleteLater();
}

void BoutonMenuPlus::changerFabrique(FabriqueMenu fabriquerMenu) { fabriquerMenu_ = std::move(fabriquerMenu); }

// A closed menu can exist until its deferred deletion runs, so visibility is tested as well as the
// pointer.
QMenu* BoutonMenuPlus::menuOuvert() const { return menu_ && menu_->isVisible() ? menu_.data() : nullptr; }

QPoint BoutonMenuPlus::positionMenu(const QRect& boutonGlobal, QSize tailleMenu) {
    // For a button at (300, 50) and a menu 200 wide, x is 300 + 28 - 200 = 128 and y is 50 + 28 +
    // 6 = 84.
    return {boutonGlobal.x() + boutonGlobal.width() - tailleMenu.width(), boutonGlobal.y() + boutonGlobal.height() + 6};
}

void ouvrirMenuPlus(QMenu& menu, QWidget& depuis) {
    // The style must be applied before measuring, since it can change the fonts and margins that
    // the right alignment depends on.
    menu.ensurePolished();
    menu.adjustSize();
    const QRect global(depuis.mapToGlobal(QPoint(0, 0)), depuis.size());
    menu.popup(BoutonMenuPlus::positionMenu(global, menu.sizeHint()));
}

void BoutonMenuPlus::ouvrir() {
    if (!fabriquerMenu_) return;
    if (menu_) {
        // Closing a menu still on show emits menuAffiche(false) before the new one emits true, so
        // listeners see the two in order.
        menu_->close();
        menu_->deleteLater();
    }
    std::unique_ptr<QMenu> menu = fabriquerMenu_();
    // Without a menu nothing is shown and no signal goes out.
    if (!menu) return;
    menu_ = menu.release();
    // The menu lives until it closes; a triggered action may run after its button is gone.
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    // With this button as context, the connection ends when the button is destroyed, though the
    // menu may outlive it.
    connect(menu_, &QMenu::aboutToHide, this, [this] { emit menuAffiche(false); });
    ouvrirMenuPlus(*menu_, *this);
    // popup() returns without waiting for a choice, so this is emitted while the menu is on
    // screen.
    emit menuAffiche(true);
}

void BoutonMenuPlus::paintEvent(QPaintEvent*) {
    QPainter p(this);
    BoutonRond::peindre(p, QRectF(rect()), QStringLiteral("ellipsis"), BoutonRond::Taille::enTete, apparenceDe(*this));
}

void BoutonMenuPlus::mousePressEvent(QMouseEvent* e) {
    // The menu opens on the press, not the release; other mouse buttons keep the default handling.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        e->accept();
        ouvrir();
        return;
    }
    QWidget::mousePressEvent(e);
}

void BoutonMenuPlus::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        ouvrir();
        return;
    }
    QWidget::keyPressEvent(e);
}

void BoutonMenuPlus::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

} // namespace kestrion
