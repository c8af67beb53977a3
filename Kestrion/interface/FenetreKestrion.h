#pragma once

#include "Kestrion/interface/FenetreControlee.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class QCloseEvent;

namespace kestrion {

// True while the application handles its quit or the session is being saved:
// windows closed then are not closed by the person.
bool lApplicationSeFerme();

// A top-level window titled "Kestrion" with the window manager's decorations.
// Its close event is the window-will-close message: it reaches the controller
// that is attached, and nobody once the controller has detached or while the
// application quits.
class FenetreKestrion final : public QWidget {
    Q_OBJECT
public:
    explicit FenetreKestrion(QSize taille, QWidget* parent = nullptr);

    void changerSurFermeture(std::function<void()> surFermeture) { surFermeture_ = std::move(surFermeture); }
    void mettreDevant();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> surFermeture_;
};

// The Qt form of a controlled window: a FenetreKestrion holding one content
// widget of type `Contenu`, which has `montrer(const Vue&)`.
template <class Vue, class Contenu> class FenetreQt final : public FenetreControlee<Vue> {
public:
    FenetreQt(std::unique_ptr<Contenu> contenu, QSize taille) : fenetre_(new FenetreKestrion(taille)) {
        contenu_ = contenu.release();
        contenu_->setParent(fenetre_);
        contenu_->setGeometry(0, 0, taille.width(), taille.height());
        contenu_->show();
    }
    ~FenetreQt() override {
        if (fenetre_) {
            fenetre_->changerSurFermeture({});
            // Possibly inside the window's own close event: deleted once it returns.
            fenetre_->hide();
            fenetre_->deleteLater();
        }
    }
    void remplacer(const Vue& vue) override {
        if (contenu_) contenu_->montrer(vue);
    }
    void mettreDevant() override {
        if (fenetre_) fenetre_->mettreDevant();
    }
    void changerSurFermeture(std::function<void()> surFermeture) override {
        if (fenetre_) fenetre_->changerSurFermeture(std::move(surFermeture));
    }
    // Closed by the program: never reported as the person's closing.
    void fermer() override {
        if (!fenetre_) return;
        fenetre_->changerSurFermeture({});
        fenetre_->close();
    }
    FenetreKestrion* fenetre() const { return fenetre_; }
    Contenu* contenu() const { return contenu_; }

private:
    QPointer<FenetreKestrion> fenetre_;
    QPointer<Contenu> contenu_;
};

template <class Vue, class Contenu> std::unique_ptr<FenetreControlee<Vue>> fenetreQt(const Vue& vue, QSize taille) {
    return std::make_unique<FenetreQt<Vue, Contenu>>(std::make_unique<Contenu>(vue), taille);
}

} // namespace kestrion
