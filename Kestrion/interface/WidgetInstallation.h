#pragma once

#include "Kestrion/interface/VueInstallation.h"

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace kestrion {

class TexteTeinte;

// The installation window's content (480 x 400) for one step: icon, title,
// explanation, the status line or the checkbox where the step has one, the main
// button at the same height at every step, and "Later" in its fixed slot.
class WidgetInstallation final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetInstallation(const VueInstallation& vue, QWidget* parent = nullptr);

    // Rebuilt in place for the new step.
    void montrer(const VueInstallation& vue);

    const VueInstallation& vue() const { return vue_; }
    QAbstractButton* boutonPrincipal() const { return principal_; }
    QAbstractButton* boutonPlusTard() const { return plusTard_; }
    QCheckBox* caseOuvrirAuDemarrage() const { return case_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void construire();
    // The parts of a step, top to bottom.
    static QWidget* icone(ContenuInstallation::Icone icone);
    static QWidget* ligneEcranAllume();
    static QWidget* ligneSuitePret(const std::string& suite);
    QVBoxLayout* textes(const ContenuInstallation& c);
    void ajouterBoutons(QVBoxLayout& racine, const ContenuInstallation& c);

    VueInstallation vue_;
    QWidget* contenu_ = nullptr;
    QAbstractButton* principal_ = nullptr;
    QAbstractButton* plusTard_ = nullptr;
    QCheckBox* case_ = nullptr;
};

} // namespace kestrion
