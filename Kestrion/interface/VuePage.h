#pragma once

#include "Kestrion/interface/ContenuPage.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;

namespace kestrion {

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

    QWidget* corps_ = nullptr;
    QVBoxLayout* racine_;
    std::string forme_;
    std::shared_ptr<std::vector<Poste>> courants_;
    std::vector<QWidget*> controles_;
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
