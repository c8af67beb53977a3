#pragma once
// The panel's window: frameless, translucent, above other windows, holding the
// backdrop with the menu view. Without a tray it is an ordinary decorated window, so
// every control stays reachable.
#include <QWidget>

#include <functional>

namespace kestrion {

class PanneauMenu final : public QWidget {
    Q_OBJECT
public:
    enum class Genre { flottant, fenetre };

    PanneauMenu(Genre genre, QWidget* contenu);
    Genre genre() const { return genre_; }

    // Escape, and the window's own close button when it is a plain window.
    std::function<void()> fermer = [] {};

signals:
    // The window lost the keyboard focus to another window.
    void desactive();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    Genre genre_;
};

} // namespace kestrion
