#pragma once
// A push button of the settings pages, drawn in the program's look: the label in the
// body font on the neutral fill, with the rows' 12 points beside it and the small
// buttons' 28 points of height.
#include <QPushButton>

namespace kestrion {

class BoutonReglage final : public QPushButton {
    Q_OBJECT
public:
    static constexpr int hauteur = 28;
    static constexpr int marge = 12;

    explicit BoutonReglage(const QString& libelle, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;
};

} // namespace kestrion
