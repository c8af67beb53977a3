#pragma once

#include <QWidget>

namespace kestrion {

// The full-screen invitation shown while this computer serves as another one's
// screen. It has no control: Escape is its window's.
class VueEcranPourAutreMac final : public QWidget {
    Q_OBJECT
public:
    explicit VueEcranPourAutreMac(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* bloc_;
    QWidget* indice_;
};

} // namespace kestrion
