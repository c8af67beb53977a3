// The palette's sixteen colours in each appearance, and the appearance a widget is
// drawn in read from its window colour at each drawing.
#include "Kestrion/interface/Palette.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/SegmentMac.h"
#include "interface/support/ApplicationQt.h"

#include <QFontInfo>
#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// couleur is a reference, so building the table binds to the palette object and its value is read
// when the test runs. In Rgba the three channels go from 0 to 255, while the opacity goes from 0
// to 1.
struct Cas {
    const char* nom;
    const CouleurDynamique& couleur;
    Rgba claire;
    Rgba sombre;
};

// The light value comes before the dark one in each row. couleurOmbreVerre keeps the same channels
// in both appearances and differs by its opacity alone, 0.22 against 0, so it is fully transparent
// in the dark.
const Cas palette[] = {
    {"couleurTexte", couleurTexte, {0, 0, 0, 1}, {255, 255, 255, 1}},
    {"couleurAccent", couleurAccent, {51, 122, 176, 1}, {157, 187, 214, 1}},
    {"couleurTexteSecondaire", couleurTexteSecondaire, {108, 108, 112, 1}, {141, 141, 147, 1}},
    {"couleurSucces", couleurSucces, {52, 199, 89, 1}, {48, 209, 88, 1}},
    {"couleurAlerte", couleurAlerte, {255, 149, 0, 1}, {255, 159, 10, 1}},
    {"couleurTexteTertiaire", couleurTexteTertiaire, {174, 174, 178, 1}, {99, 99, 102, 1}},
    {"couleurFondEcran", couleurFondEcran, {242, 242, 247, 1}, {0, 0, 0, 1}},
    {"couleurRemplissage", couleurRemplissage, {118, 118, 128, 0.12}, {118, 118, 128, 0.24}},
    {"couleurDanger", couleurDanger, {255, 59, 48, 1}, {255, 69, 58, 1}},
    {"couleurVerre", couleurVerre, {67, 76, 85, 1}, {157, 187, 214, 0.3}},
    {"couleurBlanche", couleurBlanche, {255, 255, 255, 1}, {255, 255, 255, 1}},
    {"couleurSegmentChoisi", couleurSegmentChoisi, {255, 255, 255, 1}, {72, 72, 74, 1}},
    {"couleurFilet", couleurFilet, {198, 198, 200, 1}, {56, 56, 58, 1}},
    {"couleurCarte", couleurCarte, {255, 255, 255, 1}, {28, 28, 30, 1}},
    {"couleurFondGroupe", couleurFondGroupe, {0, 0, 0, 0.05}, {255, 255, 255, 0.05}},
    {"couleurOmbreVerre", couleurOmbreVerre, {28, 38, 48, 0.22}, {28, 38, 48, 0}},
};

TEST(Palette, EachColourHasItsLightAndDarkValue) {
    for (const Cas& c : palette) {
        // The expectations below share their lines across all rows, so the trace is what tells
        // which colour failed.
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(c.couleur.pour(Apparence::claire), c.claire);
        EXPECT_EQ(c.couleur.pour(Apparence::sombre), c.sombre);
        // The components are exact fractions of 255.
        const QColor q = c.couleur.couleur(Apparence::sombre);
        EXPECT_EQ(q.red(), c.sombre.r);
        EXPECT_EQ(q.green(), c.sombre.g);
        EXPECT_EQ(q.blue(), c.sombre.b);
        // An opacity such as 0.3 has no exact stored form, hence a tolerance of one eight-bit
        // step, about 0.0039. Rounded to 77/255 it reads as about 0.302 and still passes.
        EXPECT_NEAR(q.alphaF(), c.sombre.opacite, 1.0 / 255);
    }
}

// The greys on either side of the change are 140, light, and 100, dark. Values between them are
// not fixed by this test.
TEST(Palette, AppearanceFollowsTheWindowColourOfTheWidget) {
    struct Fenetre {
        QColor fond;
        Apparence attendue;
    };
    const Fenetre cas[] = {
        {QColor(255, 255, 255), Apparence::claire}, {QColor(236, 236, 236), Apparence::claire},
        {QColor(140, 140, 140), Apparence::claire}, {QColor(100, 100, 100), Apparence::sombre},
        {QColor(30, 30, 30), Apparence::sombre},    {QColor(0, 0, 0), Apparence::sombre},
    };
    for (const Fenetre& f : cas) {
        QPalette p;
        // The Window role is the one changed from the default palette, so the differing answers
        // must come from it and not from the text or button colours.
        p.setColor(QPalette::Window, f.fond);
        EXPECT_EQ(apparenceDe(p), f.attendue) << f.fond.name().toStdString();
    }
}

TEST(Palette, AWidgetRepaintsWithDarkValuesAfterItsPaletteChanges) {
    enum class V { a, b };
    // The segment reads and writes this variable through lambdas that capture it by reference, so
    // it has to be declared before the widget and outlive it.
    V valeur = V::a;
    SegmentMac choix({{V::a, "A"}, {V::b, "B"}},
                     SegmentMac::Liaison<V>{[&] { return valeur; }, [&](V v) { valeur = v; }},
                     SegmentMac::Matiere::neutre, SegmentMac::Taille::menu);
    choix.resize(200, 34);
    const QColor fond(128, 128, 128);
    essai::appliquerApparence(choix, Apparence::claire);
    QImage clair = essai::dessinerSur(choix, fond);
    // The chosen neutral segment is white in the light appearance, 72,72,74 in the dark.
    const QPoint dansChoisi(12, 6);
    EXPECT_TRUE(essai::proche(clair.pixelColor(dansChoisi), QColor(255, 255, 255)));
    // The widget is the same one as before, not a new one: a colour resolved once at construction
    // would still give a white segment below.
    essai::appliquerApparence(choix, Apparence::sombre);
    QImage sombre = essai::dessinerSur(choix, fond);
    EXPECT_TRUE(essai::proche(sombre.pixelColor(dansChoisi), QColor(72, 72, 74)));
    // The track between segment and edge: the neutral fill over the background.
    const QPoint piste(100, 1);
    // The fill is translucent, so its expected pixel depends on what lies behind and is composed
    // here rather than written as a constant, unlike that of the opaque segment.
    EXPECT_TRUE(
        essai::proche(sombre.pixelColor(piste), essai::composer(couleurRemplissage.couleur(Apparence::sombre), fond)));
    EXPECT_TRUE(
        essai::proche(clair.pixelColor(piste), essai::composer(couleurRemplissage.couleur(Apparence::claire), fond)));
}

TEST(Polices, FourFontsByPixelSize) {
    struct Cas {
        const QFont& police;
        int taille;
        bool gras;
    };
    const Cas cas[] = {{policeGrandTitre(), 22, true},
                       {policeCorps(), 13, false},
                       {policeCorpsGras(), 13, true},
                       {policeLegende(), 11, false}};
    for (const Cas& c : cas) {
        // pixelSize() returns -1 for a font set in points, so this also proves that the size was
        // given in pixels.
        EXPECT_EQ(c.police.pixelSize(), c.taille);
        EXPECT_EQ(c.police.bold(), c.gras);
        // QFontInfo reports the font really matched on the machine, where QFont would repeat the
        // requested family. A silent fallback to another font therefore fails here.
        EXPECT_EQ(QFontInfo(c.police).family(), QStringLiteral("DejaVu Sans"));
    }
}

} // namespace
