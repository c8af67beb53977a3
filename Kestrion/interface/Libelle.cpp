/*
 * Measures and paints plain text, either elided on one line or wrapped to the widget's width.
 * Measuring and painting of wrapped text share optionRetour, so the height given to the layout
 * matches the lines drawn. The colour is resolved at each paint, which is why a palette change
 * needs only a repaint. PileCombinee stacks such labels and joins their texts into one name, and
 * BlocArrondi paints the rounded fill that rows can sit on.
 */
#include "Kestrion/interface/Libelle.h"

#include "Kestrion/interface/FormeContinue.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace kestrion {

namespace {

// Wrapped text breaks between words, or inside a word too long for a line (a long
// name without spaces), so it never runs past its width.
QTextOption optionRetour(Qt::Alignment a) {
    QTextOption o(a);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

int hauteurRetour(const QString& texte, const QFont& police, int largeur, Qt::Alignment a) {
    QTextLayout mise(texte, police);
    mise.setTextOption(optionRetour(a));
    mise.beginLayout();
    double h = 0;
    for (QTextLine ligne = mise.createLine(); ligne.isValid(); ligne = mise.createLine()) {
        // The width must be set before the height is read, since it decides what the line holds.
        // At least 1 keeps a zero or negative width usable.
        ligne.setLineWidth(std::max(1, largeur));
        h += ligne.height();
    }
    mise.endLayout();
    // An empty text still takes one line of the font, and rounding up keeps the last line from
    // being clipped: 31.2 becomes 32.
    return int(std::ceil(std::max(h, double(QFontMetrics(police).height()))));
}

} // namespace

Libelle::Libelle(QString texte, QFont police, CouleurDynamique couleur, Lignes lignes, Qt::Alignment alignement,
                 QWidget* parent)
    : QWidget(parent), texte_(std::move(texte)), police_(police), couleur_(couleur), lignes_(lignes),
      alignement_(alignement) {
    setFont(police_);
    QSizePolicy p(QSizePolicy::Preferred, lignes_ == Lignes::une ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    p.setHeightForWidth(lignes_ == Lignes::plusieurs);
    // The layout disregards the text's natural width, so a long name does not ask for a wider row;
    // it is elided to the width it gets.
    if (lignes_ == Lignes::une) p.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(p);
    // Clicks go through to the widget under the text.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Libelle::changerTexte(QString texte) {
    if (texte == texte_) return;
    texte_ = std::move(texte);
    // The size hints depend on the text, so the layout has to ask for them again; a colour change
    // skips this.
    updateGeometry();
    update();
}

void Libelle::changerCouleur(CouleurDynamique c) {
    couleur_ = c;
    update();
}

QString Libelle::texteAffiche() const {
    if (lignes_ == Lignes::plusieurs) return texte_;
    // Computed from the current width at each call, so a resize leaves no stale elided text.
    return QFontMetrics(police_).elidedText(texte_, Qt::ElideRight, width());
}

QSize Libelle::sizeHint() const {
    const QFontMetrics m(police_);
    if (lignes_ == Lignes::une) return {m.horizontalAdvance(texte_), m.height()};
    // Wrapped text prefers at most 312: a text 500 wide asks for 312 and the height of its wrapped
    // lines, one 120 wide asks for 120.
    return {std::min(m.horizontalAdvance(texte_), 312), hauteurRetour(texte_, police_, 312, alignement_)};
}

QSize Libelle::minimumSizeHint() const {
    return {0, lignes_ == Lignes::une ? QFontMetrics(police_).height() : heightForWidth(width())};
}

int Libelle::heightForWidth(int w) const {
    const QFontMetrics m(police_);
    if (lignes_ == Lignes::une) return m.height();
    return hauteurRetour(texte_, police_, w, alignement_);
}

void Libelle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(police_);
    p.setPen(couleur_.couleur(*this));
    // No Qt::TextShowMnemonic: an '&' of a peer's name is drawn as it is.
    if (lignes_ == Lignes::plusieurs) p.drawText(QRectF(rect()), texte_, optionRetour(alignement_));
    else p.drawText(rect(), int(alignement_) | Qt::TextSingleLine, texteAffiche());
}

void Libelle::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) update();
}

PileCombinee::PileCombinee(int espacement, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(espacement);
    l->setAlignment(Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

Libelle* PileCombinee::ajouter(Libelle* l) {
    l->fondre();
    layout()->addWidget(l);
    // A child added to a parent already on screen is not visible at once by itself.
    l->show();
    libelles_.push_back(l);
    return l;
}

void PileCombinee::retirer(Libelle* l) {
    // The label leaves the list before it is deleted, so nomCombine cannot read a dead pointer.
    // The caller's own pointer is invalid afterwards.
    std::erase(libelles_, l);
    layout()->removeWidget(l);
    delete l;
}

QString PileCombinee::nomCombine() const {
    QStringList t;
    for (const Libelle* l : libelles_) t << l->texte();
    return t.join(QStringLiteral(", "));
}

BlocArrondi::BlocArrondi(double rayon, QWidget* parent) : QWidget(parent), rayon_(rayon) {}

void BlocArrondi::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rectangleContinu(QRectF(rect()), rayon_), couleurRemplissage.couleur(*this));
}

} // namespace kestrion
