#pragma once
// The segmented choice: one plain button per option on a neutral track; the chosen
// segment lies on glass or on a plain light shape. The chosen one is read from the
// binding at every drawing, so an owner that keeps the old value keeps it chosen.
#include "Kestrion/interface/Palette.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace kestrion {

class SegmentMac;

// One segment: a plain button that paints only its label; the track and the chosen
// shape are painted by the choice, so the chosen glass's shadow may cross segments.
class BoutonSegment final : public QAbstractButton {
    Q_OBJECT
public:
    BoutonSegment(SegmentMac& choix, int index, QString libelle);
    const QString& libelle() const { return libelle_; }
    bool choisi() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {8, 8}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {} // the binding decides, not the click

private:
    SegmentMac& choix_;
    int index_;
    QString libelle_;
};

class SegmentMac final : public QWidget {
    Q_OBJECT
public:
    enum class Taille { menu, reglages };
    enum class Matiere { verre, neutre };

    template <class V> struct Option {
        V valeur;
        QString libelle;
    };

    // A two-way binding of the chosen value.
    template <class V> struct Liaison {
        std::function<V()> lire;
        std::function<void(V)> ecrire;
    };

    template <class V> SegmentMac(std::vector<Option<V>> options, Liaison<V> choix, Matiere matiere, Taille taille,
                                  QWidget* parent = nullptr)
        : SegmentMac(libelles(options), matiere, taille, parent) {
        indexChoisi_ = [options, lire = choix.lire] {
            const V v = lire();
            for (std::size_t i = 0; i < options.size(); ++i)
                if (options[i].valeur == v) return int(i);
            return -1;
        };
        choisir_ = [options, ecrire = choix.ecrire](int i) { ecrire(options[std::size_t(i)].valeur); };
        actualiser();
    }

    static int hauteur(Taille t) { return t == Taille::menu ? 34 : 24; }
    static int retrait(Taille t) { return t == Taille::menu ? 3 : 2; }
    static double rayonPiste(Taille t) { return t == Taille::menu ? 17 : 8; }
    static double rayonChoisi(Taille t) { return t == Taille::menu ? 14 : 6; }

    // -1 when the bound value matches no option.
    int indexChoisi() const { return indexChoisi_ ? indexChoisi_() : -1; }
    QAbstractButton* segment(int i) const { return segments_.at(std::size_t(i)); }
    int nombre() const { return int(segments_.size()); }
    Taille taille() const { return taille_; }
    Matiere matiere() const { return matiere_; }
    // Reads the binding again (after the model notified).
    void actualiser();
    QRectF rectangleSegment(int i) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    SegmentMac(QStringList libelles, Matiere matiere, Taille taille, QWidget* parent);
    template <class V> static QStringList libelles(const std::vector<Option<V>>& options) {
        QStringList l;
        for (const auto& o : options) l << o.libelle;
        return l;
    }

    friend class BoutonSegment;
    Matiere matiere_;
    Taille taille_;
    std::vector<QAbstractButton*> segments_;
    std::function<int()> indexChoisi_;
    std::function<void(int)> choisir_;
};

} // namespace kestrion
