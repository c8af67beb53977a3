#pragma once
// The tray sign inside a sentence: its template in the colour of the text around it,
// 16 by 16, hidden from assistive technologies; nothing when the image is missing.
#include "Kestrion/app/Signe.h"

#include <QWidget>

namespace kestrion {

class SigneDansLeTexte final : public QWidget {
    Q_OBJECT
public:
    explicit SigneDansLeTexte(Signe signe, QWidget* parent = nullptr);
    Signe signe() const { return signe_; }
    void changerSigne(Signe signe);
    // Whether there is an image to draw.
    bool aUneImage() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    Signe signe_;
};

} // namespace kestrion
