#pragma once
// A text of the look: always plain text (no rich text, no mnemonic), on one line
// with an ellipsis when it does not fit, or wrapped over as many lines as it needs.
#include "Kestrion/interface/Palette.h"

#include <QFont>
#include <QWidget>

namespace kestrion {

class Libelle final : public QWidget {
    Q_OBJECT
public:
    enum class Lignes { une, plusieurs };

    Libelle(QString texte, QFont police, CouleurDynamique couleur, Lignes lignes,
            Qt::Alignment alignement = Qt::AlignLeft | Qt::AlignVCenter, QWidget* parent = nullptr);

    const QString& texte() const { return texte_; }
    void changerTexte(QString texte);
    void changerCouleur(CouleurDynamique c);
    const QFont& police() const { return police_; }
    Lignes lignes() const { return lignes_; }
    // What is drawn: the text, or on one line its elided form.
    QString texteAffiche() const;

    // Read by assistive technologies as a header.
    void marquerEnTete() { enTete_ = true; }
    bool enTete() const { return enTete_; }
    // Part of a combined element: not an element of its own.
    void fondre() { fondu_ = true; }
    bool fondu() const { return fondu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return lignes_ == Lignes::plusieurs; }
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    QString texte_;
    QFont police_;
    CouleurDynamique couleur_;
    Lignes lignes_;
    Qt::Alignment alignement_;
    bool enTete_ = false;
    bool fondu_ = false;
};

// Texts read together as one element (a name with its status): its accessible name
// joins its texts; they are not elements of their own.
class PileCombinee final : public QWidget {
    Q_OBJECT
public:
    explicit PileCombinee(int espacement, QWidget* parent = nullptr);
    Libelle* ajouter(Libelle* l);
    QString nomCombine() const;
    const std::vector<Libelle*>& libelles() const { return libelles_; }
    void retirer(Libelle* l);

private:
    std::vector<Libelle*> libelles_;
};

// A rounded block filled with the neutral fill, behind rows and blocks of the panel.
class BlocArrondi : public QWidget {
    Q_OBJECT
public:
    explicit BlocArrondi(double rayon, QWidget* parent = nullptr);
    double rayon() const { return rayon_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double rayon_;
};

} // namespace kestrion
