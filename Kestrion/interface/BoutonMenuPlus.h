#pragma once
// The More button of the panel headers: 28 by 28, the whole square clickable; each
// press builds a new menu and pops it right-aligned, 6 points below the button.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace kestrion {

class BoutonMenuPlus final : public QWidget {
    Q_OBJECT
public:
    using FabriqueMenu = std::function<std::unique_ptr<QMenu>()>;

    explicit BoutonMenuPlus(FabriqueMenu fabriquerMenu, QWidget* parent = nullptr);
    ~BoutonMenuPlus() override;

    void changerFabrique(FabriqueMenu fabriquerMenu);
    // The menu popped by the last press, while it is shown.
    QMenu* menuOuvert() const;
    // Builds and pops the menu, as a press does.
    void ouvrir();

    // Where a menu of that size pops for a button at that global rectangle.
    static QPoint positionMenu(const QRect& boutonGlobal, QSize tailleMenu);

    QSize sizeHint() const override { return {28, 28}; }

signals:
    void menuAffiche(bool ouvert);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    FabriqueMenu fabriquerMenu_;
    QPointer<QMenu> menu_;
};

// Pops `menu` under `depuis`, right edges aligned, 6 points below it.
void ouvrirMenuPlus(QMenu& menu, QWidget& depuis);

} // namespace kestrion
