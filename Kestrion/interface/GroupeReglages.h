#pragma once

#include "Kestrion/interface/Palette.h"
#include "Kestrion/interface/TexteTeinte.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;
class QHBoxLayout;

namespace kestrion {

// The settings pages' blocks: groups of rows on a faint rounded background,
// rows with a title, an optional subtitle and a trailing control, switches,
// pop-up menus, separators, section titles and sentences.

// Rows stacked with no spacing on a rounded background of radius 12. It adds
// no padding and no separators: the caller puts a Filet between two rows.
class GroupeReglages final : public QWidget {
    Q_OBJECT
public:
    explicit GroupeReglages(QWidget* parent = nullptr);
    void ajouter(QWidget* contenu);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* pile_;
};

// One point high, inset 12 on both sides.
class Filet final : public QWidget {
    Q_OBJECT
public:
    explicit Filet(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class TitreSection final : public TexteTeinte {
    Q_OBJECT
public:
    explicit TitreSection(const QString& texte, QWidget* parent = nullptr);
};

// Wraps onto as many lines as it needs; never cut.
class PhraseReglages final : public TexteTeinte {
    Q_OBJECT
public:
    explicit PhraseReglages(const QString& texte, QWidget* parent = nullptr);
};

// Title (and subtitle, when given, even empty) on the left, the accessory at the
// trailing end; 12 of padding on each side; at least 52 high with a subtitle, 44 without.
class LigneReglage : public QWidget {
    Q_OBJECT
public:
    LigneReglage(const QString& titre, std::optional<QString> sousTitre, QWidget* accessoire,
                 QWidget* parent = nullptr);

    QWidget* accessoire() const { return accessoire_; }
    TexteTeinte* titre() const { return titre_; }
    TexteTeinte* sousTitre() const { return sousTitre_; }

private:
    TexteTeinte* titre_;
    TexteTeinte* sousTitre_ = nullptr;
    QWidget* accessoire_;
};

// The settings' on/off switch in the accent colour; its title is for assistive
// technologies only.
class InterrupteurReglages final : public QAbstractButton {
    Q_OBJECT
public:
    explicit InterrupteurReglages(const QString& titre, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A row whose accessory is a switch bound to a setting: turning it writes at once.
class LigneInterrupteur final : public LigneReglage {
    Q_OBJECT
public:
    LigneInterrupteur(const QString& titre, std::optional<QString> sousTitre, bool allume,
                      std::function<void(bool)> ecrire, QWidget* parent = nullptr);

    InterrupteurReglages* interrupteur() const { return interrupteur_; }
    // Follows the model without reporting a gesture.
    void afficher(bool allume);
    void changerEcrire(std::function<void(bool)> ecrire) { ecrire_ = std::move(ecrire); }

private:
    InterrupteurReglages* interrupteur_;
    std::function<void(bool)> ecrire_;
};

// A pop-up menu over its options, at its natural size; choosing writes the
// option's value through the binding. Its title is for assistive technologies.
class MenuLocal final : public QComboBox {
    Q_OBJECT
public:
    MenuLocal(const QString& titre, const std::vector<std::string>& libelles, std::optional<std::size_t> choisi,
              std::function<void(std::size_t)> choisir, QWidget* parent = nullptr);

    void afficher(std::optional<std::size_t> choisi);
    void changerChoisir(std::function<void(std::size_t)> choisir) { choisir_ = std::move(choisir); }

private:
    std::function<void(std::size_t)> choisir_;
    bool enMiseAJour_ = false;
};

} // namespace kestrion
