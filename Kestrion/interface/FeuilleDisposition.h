#pragma once

#include "Kestrion/interface/Palette.h"

#include <QAbstractButton>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

namespace kestrion {

// One tile of the arrangement sheet: a symbol over a name on a card; the chosen
// tile has a 2-point accent border, the other a 1-point separator-coloured one.
class EcranDisposition final : public QWidget {
    Q_OBJECT
public:
    EcranDisposition(const QString& nom, const QString& symbole, bool choisi, QSize cadre, QWidget* parent = nullptr);
    bool choisi() const { return choisi_; }
    const QString& nom() const { return nom_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString nom_;
    QString symbole_;
    bool choisi_;
};

// "Arrange your Macs": this computer's tile, the other one's when named, and
// "Done" (Return), which runs `fermer`. The tiles do not move; nothing is stored.
class FeuilleDisposition final : public QDialog {
    Q_OBJECT
public:
    FeuilleDisposition(std::optional<QString> autreMac, std::function<void()> fermer, QWidget* parent = nullptr);

    QAbstractButton* boutonTermine() const { return termine_; }

private:
    QAbstractButton* termine_;
};

} // namespace kestrion
