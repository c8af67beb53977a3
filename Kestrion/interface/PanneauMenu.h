#pragma once
// The panel's window: frameless, translucent, above other windows, holding the
// backdrop with the menu view. Without a tray it is an ordinary decorated window, so
// every control stays reachable.
#include <QImage>
#include <QMargins>
#include <QWidget>

#include <functional>

namespace kestrion {

class PanneauMenu final : public QWidget {
    Q_OBJECT
public:
    enum class Genre { flottant, fenetre };

    PanneauMenu(Genre genre, QWidget* contenu);
    Genre genre() const { return genre_; }
    // Where the backdrop lies in the window.
    QRect corps() const;
    // With a compositor the floating panel casts its own soft shadow, drawn in a
    // margin around the backdrop; without one it has neither.
    void porterOmbre(bool oui);
    bool ombre() const { return ombre_; }
    // The margin the whole shadow needs, and the one the window has (the controller
    // narrows it on the icon's side).
    QMargins margesOmbre() const;
    QMargins marges() const { return marges_; }
    void appliquerMarges(QMargins m);

    static constexpr double rayon = 28;
    static constexpr double flouOmbre = 12;
    static constexpr QPointF decalageOmbre{0, 4};

    // Escape, and the window's own close button when it is a plain window.
    std::function<void()> fermer = [] {};

signals:
    // The window lost the keyboard focus to another window.
    void desactive();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    Genre genre_;
    QWidget* contenu_;
    bool ombre_ = false;
    QMargins marges_;
    QImage ombreFaite_;
    QRect ombrePour_;
};

} // namespace kestrion
