#pragma once

#include "Kestrion/interface/Palette.h"

#include <QCheckBox>

namespace kestrion {

// A checkbox whose box takes the accent colour when ticked, with a white mark.
class CaseAccent final : public QCheckBox {
    Q_OBJECT
public:
    explicit CaseAccent(const QString& texte, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& point) const override { return rect().contains(point); }
};

} // namespace kestrion
