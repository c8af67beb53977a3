#pragma once

#include "Kestrion/interface/ContenuPage.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;

namespace kestrion {

class GroupeReglages;
class LigneDiagnostic;

// Shows a settings page from its content. While the shape stays the same, a
// new content only updates the controls in place (values and closures), so a
// switch keeps its focus; another shape rebuilds the page.
class VuePage final : public QWidget {
    Q_OBJECT
public:
    explicit VuePage(QWidget* parent = nullptr);
    ~VuePage() override;

    // `nouvelle`: another page, built afresh even when its shape matches.
    void montrer(const ContenuPage& contenu, bool nouvelle = false);
    // How many times the page was built from scratch (tests tell a rebuild from an update).
    int constructions() const { return constructions_; }
    LigneDiagnostic* ligneDiagnostic() const { return diagnostic_; }

private:
    struct Poste;
    void construire(const ContenuPage& contenu);
    void mettreAJour(const ContenuPage& contenu);
    static std::vector<Poste> postes(const ContenuPage& contenu);

    // One function a block kind, each adding its widgets to the page's column.
    void ajouter(QVBoxLayout& pile, const ContenuPage::Groupe& g);
    void ajouter(QVBoxLayout& pile, const ContenuPage::Section& s);
    void ajouter(QVBoxLayout& pile, const ContenuPage::Phrase& p);
    void ajouter(QVBoxLayout& pile, const ContenuPage::BoutonADroite& b);
    void ajouter(QVBoxLayout& pile, const ContenuPage::Icone& c);
    void ajouter(QVBoxLayout& pile, const ContenuPage::TexteSecondaire& t);
    void ajouter(QVBoxLayout& pile, const ContenuPage::Diagnostic& d);
    void ajouter(QVBoxLayout& pile, const ContenuPage::BoutonSeul& b);
    void ajouter(QVBoxLayout& pile, const ContenuPage::Legende& l);
    GroupeReglages* groupe(const ContenuPage::Groupe& g);
    QWidget* ligne(const ContenuPage::Ligne& l);
    QWidget* accessoire(const ContenuPage::Accessoire& a);
    QWidget* bouton(const ContenuPage::Bouton& b);
    QWidget* menu(const ContenuPage::Menu& m);
    QWidget* segment(const ContenuPage::Segment& s);
    // What the next control reads: its entry in the latest content, when it still is a T.
    template <class T> std::function<const T*()> lecteur();

    QWidget* corps_ = nullptr;
    QVBoxLayout* racine_;
    std::string forme_;
    std::shared_ptr<std::vector<Poste>> courants_;
    std::vector<QWidget*> controles_;
    std::size_t suivant_ = 0; // the next control's position while building
    LigneDiagnostic* diagnostic_ = nullptr;
    int constructions_ = 0;
};

// About's diagnostics row: the whole row is one plain button.
class LigneDiagnostic final : public QWidget {
    Q_OBJECT
public:
    LigneDiagnostic(const QString& valeur, QWidget* parent = nullptr);
    void afficher(const QString& valeur);
    const QString& valeur() const { return valeur_; }
    // Tells assistive technologies (a name change: Qt 6.4 has no announcement).
    void annoncer(const QString& texte);

signals:
    void clique();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString valeur_;
    class TexteTeinte* texte_;
};

} // namespace kestrion
