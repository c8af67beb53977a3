#pragma once
// The panel's content: the menu the model's shown state calls for, 344 points wide
// and as high as its content. It follows the model by itself and updates the shown
// menu in place while its case stays, so an open pop-up or a running switch stays.
#include "Kestrion/app/EtatMenu.h"
#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/MenuProbleme.h"

#include <memory>

class QVBoxLayout;

namespace kestrion {

class MainExecutor;
class ObservationLoop;
class PresentationMac;

class VueMenu final : public QWidget {
    Q_OBJECT
public:
    static constexpr int largeur = 344;

    VueMenu(std::shared_ptr<PresentationMac> presentation, MainExecutor& main, BoutonMenuPlus::FabriqueMenu menuPlus,
            MenuProbleme::OuvrirAdresse ouvrirAdresse, QWidget* parent = nullptr);
    ~VueMenu() override;

    EtatMenu::Cas cas() const { return cas_; }
    QWidget* menu() const { return menu_; }
    // The content's height at the panel's width, measured afresh.
    int hauteurIdeale() const;

    // The last measured height: a layout pass asking for it must not start another.
    QSize sizeHint() const override { return {largeur, hauteur_}; }

signals:
    void contenuChange();

private:
    void actualiser();

    std::shared_ptr<PresentationMac> presentation_;
    BoutonMenuPlus::FabriqueMenu menuPlus_;
    MenuProbleme::OuvrirAdresse ouvrirAdresse_;
    QVBoxLayout* pile_;
    QWidget* menu_ = nullptr;
    EtatMenu::Cas cas_ = EtatMenu::Cas::aucunAppareil;
    mutable int hauteur_ = 0;
    std::unique_ptr<ObservationLoop> suivi_;
};

} // namespace kestrion
