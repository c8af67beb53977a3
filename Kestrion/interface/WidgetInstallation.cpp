/*
 * Builds the content of the installation window for one step and rebuilds it whole when the step
 * changes. construire() asks the VueInstallation for its ContenuInstallation and stacks icon,
 * texts and buttons from it on a fresh backdrop. Clicks and the checkbox go straight to vue_, the
 * widget's own copy, and the widget keeps no other state of the step. The small classes at the top
 * paint the symbols and the borderless button, looking up their colours at each paint.
 */
#include "Kestrion/interface/WidgetInstallation.h"

#include "Kestrion/app/Signe.h"
#include "Kestrion/interface/AccessibiliteFenetres.h"
#include "Kestrion/interface/BoutonPrincipalMac.h"
#include "Kestrion/interface/CaseAccent.h"
#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/ImagesSigne.h"
#include "Kestrion/interface/Matiere.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/Symboles.h"
#include "Kestrion/interface/TexteTeinte.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrion {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// A filled symbol in two levels: white inside its mark, the colour around it.
class SymboleDeuxTons final : public QWidget {
public:
    // The last three numbers are fractions of taille, not pixels, so the white shape scales with
    // the symbol.
    SymboleDeuxTons(QString nom, double taille, CouleurDynamique couleur, QSize cadre, double largeurBlanc,
                    double hauteurBlanc, double decalage)
        : nom_(std::move(nom)), taille_(taille), couleur_(couleur), largeur_(largeurBlanc), hauteur_(hauteurBlanc),
          decalage_(decalage) {
        setFixedSize(cadre);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // For the warning icon (64 in a 96 x 96 frame, shift 0.1) the centre moves from 48 down to
        // 54.4. The white bar is then 10.24 wide and 39.68 high, from y 34.56 to 74.24.
        const QPointF centre = QRectF(rect()).center() + QPointF(0, decalage_ * taille_);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The radius is half the width: a tall shape gets round ends, and equal sides, as with 0.7
        // and 0.7, give a circle.
        p.drawRoundedRect(QRectF(centre.x() - largeur_ * taille_ / 2, centre.y() - hauteur_ * taille_ / 2,
                                 largeur_ * taille_, hauteur_ * taille_),
                          largeur_ * taille_ / 2, largeur_ * taille_ / 2);
        // Drawn after the white, which remains visible only where the symbol leaves its middle
        // open.
        Symboles::dessiner(p, nom_, QRectF(rect()), taille_, couleur_.couleur(*this));
    }

private:
    QString nom_;
    double taille_;
    CouleurDynamique couleur_;
    double largeur_, hauteur_, decalage_;
};

// A symbol in one colour, with no white beneath: its openings show the background.
class SymboleUni final : public QWidget {
public:
    SymboleUni(QString nom, double taille, CouleurDynamique couleur, QSize cadre)
        : nom_(std::move(nom)), taille_(taille), couleur_(couleur) {
        setFixedSize(cadre);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symboles::dessiner(p, nom_, QRectF(rect()), taille_, couleur_.couleur(*this));
    }

private:
    QString nom_;
    double taille_;
    CouleurDynamique couleur_;
};

// The menu-bar sign inside a sentence, 16 x 16, in the text's colour; nothing when its image is missing.
class SigneEnLigne final : public QWidget {
public:
    SigneEnLigne() { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal echelle = devicePixelRatioF();
        // The image is requested in device pixels, 32 for a ratio of 2, and drawn into 16 logical
        // ones, so it stays sharp.
        const auto gabarit = ImagesSigne::gabarit(QString::fromStdString(nomImage(Signe::repos)),
                                                  static_cast<int>(16 * echelle));
        if (!gabarit) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, 16, 16), ImagesSigne::teinter(*gabarit, couleurTexteSecondaire.couleur(*this)));
    }
};

// "Later": borderless, body font, primary text colour.
class BoutonSansBord final : public QPushButton {
public:
    explicit BoutonSansBord(const QString& texte) : QPushButton(texte) {
        setFlat(true);
        setFont(policeCorps());
        setCursor(Qt::PointingHandCursor);
        // In a dialog, an auto-default button with the focus would answer to Return, a key that
        // keyPressEvent() handles.
        setAutoDefault(false);
    }

protected:
    // Replaces the style's painting entirely, so the lower opacity is the only sign that the
    // button is pressed.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(isDown() ? 0.7 : 1.0);
        p.setFont(policeCorps());
        p.setPen(couleurTexte.couleur(*this));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    // Leaves 8 pixels on each side of the text and 3 above and below. It must measure with the
    // font that paintEvent() draws with.
    QSize sizeHint() const override {
        const QFontMetrics m(policeCorps());
        return {m.horizontalAdvance(text()) + 16, m.height() + 6};
    }
};
} // namespace

WidgetInstallation::WidgetInstallation(const VueInstallation& vue, QWidget* parent) : QWidget(parent), vue_(vue) {
    installerAccessibiliteFenetres();
    setFixedSize(480, 400);
    // Behind the backdrop's rounded corners, the window's own colour.
    setAutoFillBackground(true);
    construire();
}

// Pointers obtained earlier from boutonPrincipal(), boutonPlusTard() or caseOuvrirAuDemarrage()
// belong to the old content and must be fetched again after this call.
void WidgetInstallation::montrer(const VueInstallation& vue) {
    vue_ = vue;
    construire();
}

void WidgetInstallation::construire() {
    if (contenu_) {
        contenu_->hide();
        // A rebuild may start from a click on a button inside the old content, so deletion waits
        // for the event loop. hide() takes the old content off the screen meanwhile.
        contenu_->deleteLater();
    }
    const ContenuInstallation c = vue_.contenu();

    auto* hote = new QWidget;
    auto* racine = new QVBoxLayout(hote);
    racine->setContentsMargins(40, 56, 40, 20);
    racine->setSpacing(0);

    auto* entete = new QVBoxLayout;
    entete->setSpacing(20);
    entete->addWidget(icone(c.icone), 0, Qt::AlignHCenter);
    entete->addLayout(textes(c));
    racine->addLayout(entete);
    // The stretch takes up the spare height, which keeps the buttons at the bottom however long
    // the texts are.
    racine->addStretch(1);
    ajouterBoutons(*racine, c);

    contenu_ = new Matiere(hote, 26, this);
    // No layout manages the backdrop; setting its geometry once is enough because the widget has a
    // fixed size.
    contenu_->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until it is shown.
    contenu_->show();
}

// A new Icone value needs its own case here, since w is used unchecked after the switch.
QWidget* WidgetInstallation::icone(ContenuInstallation::Icone icone) {
    QWidget* w = nullptr;
    switch (icone) {
    case ContenuInstallation::Icone::application: w = new IconeApp(96); break;
    case ContenuInstallation::Icone::avertissement:
        w = new SymboleDeuxTons(QStringLiteral("exclamationmark.triangle.fill"), 64, couleurAlerte, QSize(96, 96), 0.16,
                                0.62, 0.1);
        break;
    case ContenuInstallation::Icone::coche:
        w = new SymboleUni(QStringLiteral("checkmark.circle.fill"), 64, couleurSucces, QSize(96, 96));
        break;
    }
    // The same frame for every icon makes the texts start at the same height at each step.
    w->setFixedSize(96, 96);
    return w;
}

QWidget* WidgetInstallation::ligneEcranAllume() {
    auto* ligne = new QWidget;
    ligne->setProperty("kestrionElementUnique", true);
    ligne->setAccessibleName(QStringLiteral("Screen recording is on"));
    ligne->setFixedHeight(16);
    auto* h = new QHBoxLayout(ligne);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addStretch(1);
    h->addWidget(
        new SymboleDeuxTons(QStringLiteral("checkmark.circle.fill"), 13, couleurSucces, QSize(16, 16), 0.7, 0.7, 0));
    h->addWidget(new TexteTeinte(QStringLiteral("Screen recording is on"), policeCorps(), couleurTexteSecondaire));
    h->addStretch(1);
    return ligne;
}

QWidget* WidgetInstallation::ligneSuitePret(const std::string& suite) {
    auto* ligne = new QWidget;
    ligne->setProperty("kestrionElementUnique", true);
    // The sentence is spread over three widgets: text, sign and full stop. The row's name joins
    // the words again, "abc" giving "abc.", and leaves the sign out.
    ligne->setAccessibleName(q(suite) + QStringLiteral("."));
    auto* h = new QHBoxLayout(ligne);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addStretch(1);
    h->addWidget(new TexteTeinte(q(suite), policeCorps(), couleurTexteSecondaire));
    h->addWidget(new SigneEnLigne);
    h->addWidget(new TexteTeinte(QStringLiteral("."), policeCorps(), couleurTexteSecondaire));
    h->addStretch(1);
    return ligne;
}

// Returns a layout without a parent; the caller's addLayout() takes it over. It also sets case_
// for the step.
QVBoxLayout* WidgetInstallation::textes(const ContenuInstallation& c) {
    auto* textes = new QVBoxLayout;
    textes->setSpacing(8);
    if (c.ligneEcranAllume) textes->addWidget(ligneEcranAllume());
    auto* titre = new TexteTeinte(TexteTeinte::EnTete{}, q(c.titre), policeGrandTitre(), couleurTexte);
    titre->setAlignment(Qt::AlignHCenter);
    titre->setWordWrap(true);
    textes->addWidget(titre);
    auto* explication = new TexteTeinte(q(c.explication), policeCorps(), couleurTexteSecondaire);
    explication->setAlignment(Qt::AlignHCenter);
    explication->setWordWrap(true);
    // A column of its own with no spacing keeps the line with the sign directly under the
    // explanation, instead of 8 pixels below.
    auto* phrase = new QVBoxLayout;
    phrase->setSpacing(0);
    phrase->addWidget(explication);
    textes->addLayout(phrase);
    if (c.suitePret) phrase->addWidget(ligneSuitePret(*c.suitePret));
    // Cleared even when the step has no checkbox, so that case_ does not point into the content
    // being deleted.
    case_ = nullptr;
    if (c.caseOuvrirAuDemarrage) {
        case_ = new CaseAccent(QStringLiteral("Open at login"));
        QFont police = policeNormale(13);
        police.setWeight(QFont::Medium);
        case_->setFont(police);
        case_->setChecked(c.caseCochee);
        // Connected after setChecked(), so the initial state is not reported to vue_ as a choice
        // of the person.
        connect(case_, &QCheckBox::toggled, this, [this](bool oui) { vue_.cocherOuvrirAuDemarrage(oui); });
        textes->addSpacing(12);
        textes->addWidget(case_, 0, Qt::AlignHCenter);
    }
    return textes;
}

void WidgetInstallation::ajouterBoutons(QVBoxLayout& racine, const ContenuInstallation& c) {
    auto* principal = new BoutonPrincipalMac(q(c.boutonPrincipal), BoutonPrincipalMac::Taille::standard, true);
    principal_ = principal;
    // The lambda goes through this to the current vue_, not to the content the button was built
    // from.
    connect(principal, &QAbstractButton::clicked, this, [this] { vue_.principal(); });
    racine.addWidget(principal);

    // The slot is always there, so the main button keeps its height at every step.
    auto* emplacement = new QWidget;
    emplacement->setFixedHeight(36);
    auto* v = new QVBoxLayout(emplacement);
    v->setContentsMargins(0, 0, 0, 0);
    // Null tells callers that this step offers no "Later".
    plusTard_ = nullptr;
    if (c.plusTard) {
        auto* plusTard = new BoutonSansBord(QStringLiteral("Later"));
        plusTard_ = plusTard;
        connect(plusTard, &QAbstractButton::clicked, this, [this] { vue_.plusTard(); });
        v->addSpacing(10);
        v->addWidget(plusTard, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    v->addStretch(1);
    racine.addWidget(emplacement);
}

void WidgetInstallation::keyPressEvent(QKeyEvent* event) {
    // Return acts as "Done" at the ready step only; no other button has a key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && vue_.contenu().principalParDefaut) {
        if (principal_) principal_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrion
