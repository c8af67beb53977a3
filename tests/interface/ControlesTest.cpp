// The controls' geometry, looks and behaviour: round, grey, main and More buttons,
// the spring switch and the segmented choice.
#include "Kestrion/interface/BoutonGris.h"
#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/BoutonPrincipalMac.h"
#include "Kestrion/interface/BoutonRond.h"
#include "Kestrion/interface/Interrupteur.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/SegmentMac.h"
#include "interface/support/ApplicationQt.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// Builds each control off any real screen layout, feeds it a click, a pressed state or a model
// value, then checks the result by its size, by single pixels of a rendered image or by what it
// tells assistive technology. Most expected numbers are literal points, while label widths are
// measured with the font the buttons are expected to use. Pixel checks fix the appearance before
// rendering and compare translucent fills after composing them over the known background. The
// segmented choice is bound to a value that lives outside it, so its tests pair every control with
// an owner that must outlive it.
TEST(BoutonRond, CircleSizesAndOnlyTheCircleIsClickable) {
    struct Cas {
        BoutonRond::Taille taille;
        int diametre;
    };
    for (const Cas c : {Cas{BoutonRond::Taille::enTete, 28}, Cas{BoutonRond::Taille::ligne, 24}}) {
        BoutonRond b(QStringLiteral("xmark"), c.taille, QStringLiteral("Disconnect iPad"));
        EXPECT_EQ(b.size(), QSize(c.diametre, c.diametre));
        // A fresh button and counter for each size, so the counts 0 and 1 below belong to this
        // case alone.
        int clics = 0;
        QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clics; });
        b.show();
        // For the 28 circle the centre is (14, 14) and the radius 14; (1, 1) lies about 18.4 away,
        // so it is inside the square widget but outside the circle. For 24 the distance is about
        // 15.6 against a radius of 12.
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(1, 1)); // a corner, outside the circle
        EXPECT_EQ(clics, 0);
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(c.diametre / 2, c.diametre / 2));
        EXPECT_EQ(clics, 1);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&b)->text(QAccessible::Name),
                  QStringLiteral("Disconnect iPad"));
    }
}

TEST(BoutonRond, SymbolColourBySize) {
    // Compares addresses, not values: the function must return a reference to the shared colour
    // object itself, so a copy or another colour with equal components would fail.
    EXPECT_EQ(&BoutonRond::couleurSymbole(BoutonRond::Taille::enTete), &couleurTexte);
    EXPECT_EQ(&BoutonRond::couleurSymbole(BoutonRond::Taille::ligne), &couleurTexteSecondaire);
    EXPECT_EQ(BoutonRond::tailleSymbole(BoutonRond::Taille::enTete), 13);
    EXPECT_EQ(BoutonRond::tailleSymbole(BoutonRond::Taille::ligne), 10);
}

TEST(BoutonGris, HeightsWidthsAndPressedOpacity) {
    const QString libelle = QStringLiteral("Allow");
    // Rounded up, because a width cut down to the whole point below could clip the last glyph. The
    // font must be the one the button uses, or the sum below no longer matches.
    const int largeurTexte = int(std::ceil(QFontMetricsF(policeCorpsGras()).horizontalAdvance(libelle)));
    BoutonGris petit(libelle, couleurTexte, true);
    EXPECT_EQ(petit.sizeHint(), QSize(largeurTexte + 24, 28));
    EXPECT_EQ(petit.minimumSizeHint(), petit.sizeHint());
    // The last argument decides the form: true gave a button 28 high that hugs its label, false
    // gives one 36 high that stretches with its layout.
    BoutonGris large(libelle, couleurTexte, false);
    EXPECT_EQ(large.sizeHint().height(), 36);
    EXPECT_EQ(large.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // A full-width button may be narrower than its label: it truncates.
    EXPECT_LT(large.minimumSizeHint().width(), largeurTexte);
    EXPECT_EQ(petit.opacite(), 1.0);
    // Sets the pressed state directly, without mouse events, so only the look changes. The opacity
    // must go from 1.0 to 0.7 and come back, which shows it is derived from the current state.
    petit.setDown(true);
    EXPECT_EQ(petit.opacite(), 0.7);
    petit.setDown(false);
    EXPECT_EQ(petit.opacite(), 1.0);
}

TEST(BoutonPrincipalMac, PaddedLabelNeverTruncatedAndPressedOpacity) {
    struct Cas {
        BoutonPrincipalMac::Taille taille;
        int hauteur, marge;
    };
    const QString libelle = QStringLiteral("Open System Settings and a rather long label too");
    const int largeurTexte = int(std::ceil(QFontMetricsF(policeCorpsGras()).horizontalAdvance(libelle)));
    // The margin counts on both sides: the standard size adds 2 × 16 = 32 to the text width, the
    // small one 2 × 12 = 24.
    for (const Cas c :
         {Cas{BoutonPrincipalMac::Taille::standard, 32, 16}, Cas{BoutonPrincipalMac::Taille::petite, 28, 12}}) {
        BoutonPrincipalMac b(libelle, c.taille, false);
        EXPECT_EQ(b.sizeHint(), QSize(largeurTexte + 2 * c.marge, c.hauteur));
        // Minimum and ideal size are equal, so a layout that honours the minimum cannot squeeze
        // this label; the full-width grey button makes the opposite choice.
        EXPECT_EQ(b.minimumSizeHint(), b.sizeHint());
        b.setDown(true);
        EXPECT_EQ(b.opacite(), 0.8);
    }
    BoutonPrincipalMac plein(libelle, BoutonPrincipalMac::Taille::standard, true);
    EXPECT_EQ(plein.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(BoutonPrincipalMac, WhiteLabelOnGlassWithAShadowBelowOnlyInTheLight) {
    for (Apparence a : {Apparence::claire, Apparence::sombre}) {
        QWidget fond;
        fond.resize(120, 80);
        essai::appliquerApparence(fond, a);
        // The button is a child of the widget on the stack, which deletes it at the end of each
        // pass.
        auto* b = new BoutonPrincipalMac(QStringLiteral("I"), BoutonPrincipalMac::Taille::standard, false, &fond);
        b->setGeometry(QRect(QPoint(20, 20), b->sizeHint()));
        const QImage img = essai::dessinerSur(fond, Qt::white);
        // The button starts at y 20 and is 32 high, so row 36 runs through its middle and crosses
        // the stem of the "I".
        const int milieu = 20 + 16;
        bool blanc = false;
        // Only the button's own columns are searched, since the white backdrop on either side
        // would satisfy the check without any label.
        for (int x = 20; x < 20 + b->width(); ++x)
            if (essai::proche(img.pixelColor(x, milieu), Qt::white, 10)) blanc = true;
        EXPECT_TRUE(blanc);
        // x 28 is 8 points inside the left edge, within the 16-point margin, so this pixel shows
        // the body and not the label.
        const QColor corps = img.pixelColor(28, milieu);
        // The button's last row is 51; y 55 is just under it, where only a shadow could darken the
        // white.
        const QColor sous = img.pixelColor(20 + b->width() / 2, 20 + 32 + 3);
        if (a == Apparence::claire) {
            EXPECT_LT(corps.red(), 100);
            EXPECT_LT(sous.red(), 250); // the glass's shadow outside the button
        } else {
            EXPECT_GT(corps.red(), 150); // 30% glass over white
            // Exact equality, with no tolerance: in the dark appearance nothing at all may be
            // painted outside the button.
            EXPECT_EQ(sous, QColor(Qt::white));
        }
    }
}

TEST(BoutonMenuPlus, PopsANewMenuFromAnywhereInItsSquare) {
    QWidget fenetre;
    auto* l = new QHBoxLayout(&fenetre);
    int fabriques = 0;
    // The button receives a factory, not a menu. The count shows how often it is asked for a new
    // one, and the returned unique_ptr hands over ownership.
    auto* bouton = new BoutonMenuPlus([&] {
        ++fabriques;
        auto m = std::make_unique<QMenu>();
        m->addAction(QStringLiteral("Quit"));
        return m;
    });
    l->addWidget(bouton);
    fenetre.show();
    EXPECT_EQ(bouton->size(), QSize(28, 28));
    EXPECT_EQ(bouton->sizeHint(), QSize(28, 28));
    // Both extreme corners of the 28 square and its centre: unlike the round button, the whole
    // square reacts. The menu is closed after each click so that the next one starts from the same
    // state.
    for (QPoint p : {QPoint(0, 0), QPoint(27, 27), QPoint(14, 14)}) {
        QTest::mouseClick(bouton, Qt::LeftButton, {}, p);
        ASSERT_NE(bouton->menuOuvert(), nullptr);
        bouton->menuOuvert()->close();
    }
    EXPECT_EQ(fabriques, 3);
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(bouton);
    EXPECT_EQ(acc->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("More"));
    // The accessible press must take the same route as a click: it calls the factory a fourth time
    // and leaves a menu open.
    acc->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(fabriques, 4);
    EXPECT_NE(bouton->menuOuvert(), nullptr);
}

TEST(BoutonMenuPlus, MenuRightEdgeOnTheButtonsAndSixPointsBelow) {
    struct Cas {
        QRect bouton;
        QSize menu;
        QPoint attendu;
    };
    // The menu's right edge sits on the button's and its top 6 below it. First case: x = 300 + 28
    // − 180 = 148 and y = 40 + 28 + 6 = 74. In the last, 10 + 28 − 200 = −162 is kept as it is:
    // this function does not clamp to a screen.
    const Cas cas[] = {
        {{300, 40, 28, 28}, {180, 120}, {148, 74}},
        {{0, 0, 28, 28}, {28, 10}, {0, 34}},
        {{10, 500, 28, 28}, {200, 50}, {-162, 534}},
    };
    for (const Cas& c : cas) EXPECT_EQ(BoutonMenuPlus::positionMenu(c.bouton, c.menu), c.attendu);
}

TEST(InterrupteurMac, SpringMovesTheKnobAndTurnsTheTrack) {
    InterrupteurMac s(QStringLiteral("Mac sound"));
    EXPECT_EQ(s.size(), QSize(54, 24));
    essai::appliquerApparence(s, Apparence::claire);
    const QColor fond(255, 255, 255);
    // Rendered before the click, because the off state can no longer be sampled once the switch
    // has turned.
    QImage eteint = essai::dessinerSur(s, fond);
    // Off: the knob at the leading end (x 2..34), the track's neutral fill at the trailing end.
    EXPECT_TRUE(essai::proche(eteint.pixelColor(18, 12), Qt::white));
    EXPECT_TRUE(
        essai::proche(eteint.pixelColor(46, 12), essai::composer(couleurRemplissage.couleur(Apparence::claire), fond)));
    // The spy is attached before the click so that it catches the signal the click emits; its
    // first argument is the new state.
    QSignalSpy bascules(&s, &InterrupteurMac::bascule);
    s.click();
    EXPECT_TRUE(s.isChecked());
    ASSERT_EQ(bascules.count(), 1);
    EXPECT_TRUE(bascules.at(0).at(0).toBool());
    ASSERT_EQ(s.animation().state(), QAbstractAnimation::Running);
    // Jumps to the end of the animation instead of waiting in an event loop, which keeps the test
    // independent of the machine's speed.
    s.animation().setCurrentTime(s.animation().duration());
    EXPECT_DOUBLE_EQ(s.progression(), 1.0);
    QImage allume = essai::dessinerSur(s, fond);
    // The on state mirrors the off state in the 54-point width: the knob's centre goes from 18 to
    // 54 − 18 = 36, and the visible track is sampled at 8 instead of 46.
    EXPECT_TRUE(essai::proche(allume.pixelColor(36, 12), Qt::white));
    EXPECT_TRUE(essai::proche(allume.pixelColor(8, 12), couleurAccent.couleur(Apparence::claire)));
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&s);
    EXPECT_EQ(acc->role(), QAccessible::CheckBox);
    EXPECT_TRUE(acc->state().checked);
    EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("Mac sound"));
}

TEST(InterrupteurMac, SpringOfResponsePointTwoAndDampingPointEightyFive) {
    EXPECT_DOUBLE_EQ(positionRessort(0, 0.2, 0.85), 0.0);
    // Under-damped: it passes its end slightly, then settles.
    double plusHaut = 0;
    // Samples each millisecond up to 0.4 s, twice the response time. A damped spring with ratio
    // 0.85 overshoots by about 0.6 %, so its peak near 1.006 fits between the two bounds.
    for (int ms = 0; ms <= 400; ++ms) plusHaut = std::max(plusHaut, positionRessort(ms / 1000.0, 0.2, 0.85));
    EXPECT_GT(plusHaut, 1.0);
    EXPECT_LT(plusHaut, 1.01);
    EXPECT_NEAR(positionRessort(0.3, 0.2, 0.85), 1.0, 0.001);
    // A quarter of the response time in, the knob must still be visibly on its way, which rules
    // out a curve that jumps to its end.
    EXPECT_LT(positionRessort(0.05, 0.2, 0.85), 0.7);
}

TEST(InterrupteurMac, FollowingTheModelReportsNoGesture) {
    InterrupteurMac s(QStringLiteral("Sound"));
    QSignalSpy bascules(&s, &InterrupteurMac::bascule);
    // Sets the state from the model's side. The signal stays silent, so an owner that writes its
    // model on that signal does not get its own value echoed back as a gesture.
    s.afficher(true);
    EXPECT_TRUE(s.isChecked());
    EXPECT_EQ(s.progression(), 1.0); // not shown yet: no animation
    EXPECT_EQ(bascules.count(), 0);
}

enum class Mode { extend, mirror };

// The value's owner as the control sees it, with a record of each write so that a refused one can
// still be observed.
struct Choix {
    Mode modele = Mode::extend;
    int ecritures = 0;
    // Set on each write, even when the owner does not keep it.
    Mode derniere = Mode::extend;
    bool garde = true; // the owner keeps what is written
};

// Both closures hold a reference to c, so c must be declared before the returned control and
// outlive it.
std::unique_ptr<SegmentMac> segment(Choix& c, SegmentMac::Matiere m, SegmentMac::Taille t) {
    return std::make_unique<SegmentMac>(
        std::vector<SegmentMac::Option<Mode>>{{Mode::extend, "Extend"}, {Mode::mirror, "Mirror"}},
        SegmentMac::Liaison<Mode>{[&c] { return c.modele; },
                                  [&c](Mode v) {
                                      ++c.ecritures;
                                      c.derniere = v;
                                      // With garde false the write is counted but the next read
                                      // still returns the old value, as with an owner that refuses
                                      // a change.
                                      if (c.garde) c.modele = v;
                                  }},
        m, t);
}

TEST(SegmentMac, SizesAndRadiiBySize) {
    struct Cas {
        SegmentMac::Taille taille;
        int hauteur, retrait;
        double piste, choisi;
    };
    // In both sizes the chosen radius is the track's radius minus the inset, 17 − 3 = 14 and 8 − 2
    // = 6, which keeps the two curves concentric.
    const Cas cas[] = {{SegmentMac::Taille::menu, 34, 3, 17, 14}, {SegmentMac::Taille::reglages, 24, 2, 8, 6}};
    for (const Cas& c : cas) {
        Choix choix;
        auto s = segment(choix, SegmentMac::Matiere::verre, c.taille);
        s->resize(300, s->sizeHint().height());
        essai::dessiner(*s);
        EXPECT_EQ(s->height(), c.hauteur);
        EXPECT_EQ(SegmentMac::rayonPiste(c.taille), c.piste);
        EXPECT_EQ(SegmentMac::rayonChoisi(c.taille), c.choisi);
        // Equal shares of the width inside the inset.
        EXPECT_EQ(s->rectangleSegment(0), QRectF(c.retrait, c.retrait, 150 - c.retrait, c.hauteur - 2 * c.retrait));
        // At 300 wide the split is at 150. With an inset of 3, the first segment covers 3 to 150
        // and the second 150 to 297: no gap between them, and the same margin at both ends.
        EXPECT_EQ(s->rectangleSegment(1), QRectF(150, c.retrait, 150 - c.retrait, c.hauteur - 2 * c.retrait));
    }
}

TEST(SegmentMac, AnOwnerThatKeepsTheOldValueKeepsTheOldSegmentChosen) {
    Choix c;
    c.garde = false;
    auto s = segment(c, SegmentMac::Matiere::verre, SegmentMac::Taille::menu);
    s->resize(300, 34);
    s->show();
    QTest::mouseClick(s->segment(1), Qt::LeftButton);
    EXPECT_EQ(c.ecritures, 1);
    EXPECT_EQ(c.derniere, Mode::mirror);
    // The click reached the owner, but the chosen index follows what the owner returns afterwards.
    // The checked flags and the accessible selection below must agree with it, or the control
    // would show a choice that was never kept.
    EXPECT_EQ(s->indexChoisi(), 0);
    EXPECT_TRUE(s->segment(0)->isChecked());
    EXPECT_FALSE(s->segment(1)->isChecked());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(s->segment(0))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(s->segment(1))->state().selected);

    c.garde = true;
    // The same click on the same control now succeeds, so the earlier refusal has left nothing
    // blocked.
    QTest::mouseClick(s->segment(1), Qt::LeftButton);
    EXPECT_EQ(s->indexChoisi(), 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(s->segment(1))->state().selected);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(s->segment(1))->text(QAccessible::Name), QStringLiteral("Mirror"));
}

TEST(SegmentMac, ChosenLooksByMaterialAndAValueMatchingNoOption) {
    // A middle grey, so that dark glass, a white segment and the composed track fill can each be
    // told apart from it.
    const QColor fond(200, 200, 200);
    {
        Choix c;
        auto s = segment(c, SegmentMac::Matiere::verre, SegmentMac::Taille::menu);
        s->resize(300, 34);
        essai::appliquerApparence(*s, Apparence::claire);
        const QImage img = essai::dessinerSur(*s, fond);
        // Glass body under the chosen segment, track under the other.
        const QColor verre = img.pixelColor(12, 28);
        EXPECT_LT(verre.red(), 110);
        // (12, 28) lies in the first segment, (160, 28) in the second, which begins at 150; both
        // are low in the 34-point height to stay off the labels.
        EXPECT_TRUE(essai::proche(img.pixelColor(160, 28),
                                  essai::composer(couleurRemplissage.couleur(Apparence::claire), fond)));
    }
    {
        Choix c;
        auto s = segment(c, SegmentMac::Matiere::neutre, SegmentMac::Taille::reglages);
        s->resize(300, 24);
        essai::appliquerApparence(*s, Apparence::claire);
        const QImage img = essai::dessinerSur(*s, fond);
        // The neutral material is compared with its colour directly, without composing it over the
        // grey. Row 4 is just inside the segment's top edge at 2, above the label.
        EXPECT_TRUE(essai::proche(img.pixelColor(20, 4), couleurSegmentChoisi.couleur(Apparence::claire)));
    }
    {
        // Three values but only two options, with the model on the third: a state the control must
        // display without correcting it.
        enum class T { a, b, c };
        T v = T::c;
        SegmentMac s({{T::a, "A"}, {T::b, "B"}}, SegmentMac::Liaison<T>{[&] { return v; }, [&](T x) { v = x; }},
                     SegmentMac::Matiere::verre, SegmentMac::Taille::menu);
        s.resize(300, 34);
        essai::appliquerApparence(s, Apparence::claire);
        const QImage img = essai::dessinerSur(s, fond);
        // No match gives −1 rather than a fallback to the first option, so both sample points show
        // the bare track.
        EXPECT_EQ(s.indexChoisi(), -1);
        const QColor piste = essai::composer(couleurRemplissage.couleur(Apparence::claire), fond);
        EXPECT_TRUE(essai::proche(img.pixelColor(12, 28), piste));
        EXPECT_TRUE(essai::proche(img.pixelColor(160, 28), piste));
        EXPECT_FALSE(s.segment(0)->isChecked());
    }
}

} // namespace
