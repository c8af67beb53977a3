/*
 * Builds a fixed-size window content around a picture layer that is made elsewhere and only hosted
 * here. `WidgetIPadSurMac` keeps a copy of the latest view data; `montrer` replaces that copy,
 * then passes the name to the label and the layer to `EmplacementCalque`, which swaps its child
 * widget. The stop button reads its closure from the same copy when clicked.
 */
#include "Kestrion/interface/VueIPadSurMac.h"

#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/TexteTeinte.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrion {

namespace {
class BoutonCapsule final : public QPushButton {
public:
    explicit BoutonCapsule(const QString& texte) : QPushButton(texte) {
        setFlat(true);
        setFont(policeCorps());
        const QFontMetrics m(policeCorps());
        // The width is the text's advance plus 14 on each side. It is computed once, so a later
        // change of text would not resize the button.
        setFixedSize(m.horizontalAdvance(texte) + 28, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(capsuleContinue(QRectF(rect())), couleurRemplissage.couleur(*this));
        p.setPen(couleurTexte.couleur(*this));
        p.setFont(policeCorps());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
} // namespace

EmplacementCalque::EmplacementCalque(QWidget* parent) : QWidget(parent) {}

void EmplacementCalque::mettreAJour(QWidget* calque) {
    // `findChildren` returns a list of its own, so children can be detached while it is walked. A
    // null `calque` matches no child, which leaves the area empty and black.
    for (auto* enfant : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (enfant != calque) {
            enfant->hide();
            // Detached, not deleted: from here on the layer has no parent that would destroy it.
            enfant->setParent(nullptr);
        }
    if (calque && calque->parentWidget() != this) {
        // `setParent` hides a widget, hence the explicit `show`. The area has no layout, so the
        // layer also needs its first geometry here; later sizes come from `resizeEvent`.
        calque->setParent(this);
        calque->setGeometry(rect());
        calque->show();
    }
}

void EmplacementCalque::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rectangleContinu(QRectF(rect()), 18), Qt::black);
}

void EmplacementCalque::resizeEvent(QResizeEvent*) {
    // The hosted layer follows the area's width and height.
    for (auto* enfant : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) enfant->setGeometry(rect());
}

WidgetIPadSurMac::WidgetIPadSurMac(const VueIPadSurMac& vue, QWidget* parent) : QWidget(parent), vue_(vue) {
    setFixedSize(840, 669);
    auto* pile = new QVBoxLayout(this);
    pile->setContentsMargins(0, 0, 0, 0);
    pile->setSpacing(0);

    auto* titre = new QWidget;
    titre->setFixedHeight(52);
    auto* h = new QHBoxLayout(titre);
    h->setContentsMargins(94, 0, 8, 0);
    nom_ = new TexteTeinte(QString::fromStdString(vue.ipad.nom), policeCorpsGras(), couleurTexte);
    h->addWidget(nom_);
    h->addStretch(1);
    auto* arreter = new BoutonCapsule(QStringLiteral("Stop"));
    arreter_ = arreter;
    connect(arreter, &QAbstractButton::clicked, this, [this] {
        // Read at the click rather than captured, so the closure given to the last `montrer` is
        // the one that runs; an empty one is skipped.
        if (vue_.arreter) vue_.arreter();
    });
    h->addWidget(arreter);
    pile->addWidget(titre);

    auto* image = new QVBoxLayout;
    image->setContentsMargins(20, 20, 20, 20);
    image->setSpacing(12);
    emplacement_ = new EmplacementCalque;
    // 800 is the window's 840 less the margins of 20 on both sides.
    emplacement_->setFixedSize(800, 551);
    image->addWidget(emplacement_, 0, Qt::AlignHCenter);
    image->addWidget(new TexteTeinte(QStringLiteral("Click and type to use your iPad from here."), policeLegende(),
                                     couleurTexteSecondaire),
                     0, Qt::AlignHCenter);
    pile->addLayout(image);
    pile->addStretch(1);
    emplacement_->mettreAJour(vue.calque);
}

void WidgetIPadSurMac::montrer(const VueIPadSurMac& vue) {
    vue_ = vue;
    nom_->setText(QString::fromStdString(vue.ipad.nom));
    emplacement_->mettreAJour(vue.calque);
}

} // namespace kestrion
