#pragma once

#include "Kestrion/app/PresentationMac.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace kestrion {

class TexteTeinte;

// Hosts the layer that carries a screen's picture: black until one is given; a
// new layer (or none) detaches the previous one, the same one stays attached.
class EmplacementCalque final : public QWidget {
    Q_OBJECT
public:
    explicit EmplacementCalque(QWidget* parent = nullptr);
    void mettreAJour(QWidget* calque);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
};

// A screen shown in a window on this computer: its name, "Stop", the picture
// and the hint under it (840 x 669).
struct VueIPadSurMac {
    PresentationMac::IPadSurMac ipad;
    QWidget* calque = nullptr;
    std::function<void()> arreter;
};

class WidgetIPadSurMac final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetIPadSurMac(const VueIPadSurMac& vue, QWidget* parent = nullptr);
    void montrer(const VueIPadSurMac& vue);

    QAbstractButton* boutonArreter() const { return arreter_; }
    EmplacementCalque* emplacement() const { return emplacement_; }

private:
    VueIPadSurMac vue_;
    TexteTeinte* nom_;
    QAbstractButton* arreter_;
    EmplacementCalque* emplacement_;
};

} // namespace kestrion
