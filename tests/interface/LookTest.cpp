// The painted pieces of the look: symbols, glass, backdrop and its mask, the sign
// templates and the program's icon.
#include "Kestrion/interface/FormeContinue.h"
#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/ImagesSigne.h"
#include "Kestrion/interface/Matiere.h"
#include "Kestrion/interface/SigneDansLeTexte.h"
#include "Kestrion/interface/Symboles.h"
#include "Kestrion/interface/VerreLiquide.h"
#include "Kestrion/interface/VueSymbole.h"
#include "interface/support/ApplicationQt.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// Counts pixels whose alpha is above 64, about a quarter of full, so the faintest edge pixels are
// left out. Colour is ignored, so the count means something only on an image that started
// transparent.
int pixelsCouverts(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 64) ++n;
    return n;
}

// The canvas stays 64 by 64 whatever the symbol's size, so counts taken at two sizes can be
// compared.
QImage symbole(const QString& nom, double taille, const QColor& couleur = Qt::black) {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size holds undefined pixels, so it must be cleared before anything is
    // counted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    Symboles::dessiner(p, nom, QRectF(0, 0, 64, 64), taille, couleur);
    return img;
}

TEST(Symboles, EverySymbolTheInterfaceNamesIsDrawn) {
    // Every system symbol the panel, the settings and installation windows and the
    // auxiliary windows draw.
    const char* noms[] = {
        "ellipsis",
        "xmark",
        "iphone",
        "ipad.landscape",
        "wifi",
        "cable.connector",
        "speaker.wave.2",
        "exclamationmark.triangle.fill",
        "checkmark.circle.fill",
        "laptopcomputer",
        "desktopcomputer",
        "gearshape",
        "display",
        "rectangle.on.rectangle",
        "info.circle",
    };
    for (const char* nom : noms) {
        SCOPED_TRACE(nom);
        EXPECT_TRUE(Symboles::existe(QString::fromLatin1(nom)));
        const QImage img = symbole(QString::fromLatin1(nom), 28);
        const int n = pixelsCouverts(img);
        // A low floor that catches a symbol known by name but drawn empty or almost so.
        EXPECT_GT(n, 20);
        // A glyph, not a filled block: well under its box.
        const QSizeF t = Symboles::taille(QString::fromLatin1(nom), 28);
        EXPECT_LT(n, t.width() * t.height() * 0.9);
        // Larger text, larger symbol.
        EXPECT_GT(pixelsCouverts(symbole(QString::fromLatin1(nom), 40)), n);
    }
}

TEST(Symboles, AnUnknownNameDrawsNothing) {
    // Near misses of real names: empty, wrong case, a shortened name, a trailing space. Names must
    // match exactly, with no trimming or folding.
    for (const char* nom : {"", "Wifi", "gear", "wifi "}) {
        EXPECT_FALSE(Symboles::existe(QString::fromLatin1(nom)));
        QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        EXPECT_FALSE(Symboles::dessiner(p, QString::fromLatin1(nom), QRectF(0, 0, 32, 32), 20, Qt::black));
        // Ends the painting before the pixels are read.
        p.end();
        EXPECT_EQ(pixelsCouverts(img), 0);
    }
}

TEST(Symboles, DrawnInTheColourAndOpacityGiven) {
    const QImage img = symbole(QStringLiteral("checkmark.circle.fill"), 28, QColor(255, 0, 0, 128));
    // A filled circle with a cut-out check: the middle of the ring's edge is half red.
    const QColor c = img.pixelColor(32, 32 - 12);
    EXPECT_NEAR(c.alpha(), 128, 6);
    EXPECT_EQ(c.green(), 0);
}

TEST(VueSymbole, HiddenFromAssistiveTechnologies) {
    VueSymbole v(QStringLiteral("wifi"), 17, couleurTexte, QSize(24, 24));
    EXPECT_EQ(v.size(), QSize(24, 24));
    // The widget still has an accessible interface; it is marked invisible and has no name, so a
    // screen reader has nothing to announce.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&v)->state().invisible);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&v)->text(QAccessible::Name).isEmpty());
}

TEST(FormeContinue, CornersCurveInsideTheRadiusAndMeetTheEdgesLater) {
    const QRectF r(0, 0, 200, 100);
    const QPainterPath continu = rectangleContinu(r, 20);
    QPainterPath circulaire;
    circulaire.addRoundedRect(r, 20, 20);
    // The bend starts further along the edge and runs a little inside a circular arc.
    for (QPointF pres : {QPointF(19.5, 0.3), QPointF(13, 1.6), QPointF(6, 5.85), QPointF(1.6, 13)}) {
        EXPECT_TRUE(circulaire.contains(pres));
        EXPECT_FALSE(continu.contains(pres));
    }
    EXPECT_TRUE(continu.contains(QPointF(100, 0.5)));
    EXPECT_TRUE(continu.contains(QPointF(20, 20)));
    EXPECT_FALSE(continu.contains(QPointF(2, 2)));
    // A capsule's ends are half circles.
    const QPainterPath capsule = capsuleContinue(QRectF(0, 0, 100, 40));
    EXPECT_TRUE(capsule.contains(QPointF(20, 0.5)));
    EXPECT_FALSE(capsule.contains(QPointF(3, 3)));
    EXPECT_TRUE(capsule.contains(QPointF(0.5, 20)));
    // Radius 0: a plain rectangle.
    EXPECT_TRUE(rectangleContinu(r, 0).contains(QPointF(0.2, 0.2)));
}

TEST(VerreLiquide, ShadowsByCaseAndGlassOpacityByAppearance) {
    EXPECT_EQ(VerreLiquide::mesureOmbre(VerreLiquide::Ombre::bouton).flou, 7);
    EXPECT_EQ(VerreLiquide::mesureOmbre(VerreLiquide::Ombre::bouton).decalage, QPointF(0, 5));
    EXPECT_EQ(VerreLiquide::mesureOmbre(VerreLiquide::Ombre::segment).flou, 2.5);
    EXPECT_EQ(VerreLiquide::mesureOmbre(VerreLiquide::Ombre::segment).decalage, QPointF(0, 2));

    // Light: opaque glass; dark: 30% glass over what lies behind.
    for (Apparence a : {Apparence::claire, Apparence::sombre}) {
        QImage img(60, 40, QImage::Format_ARGB32_Premultiplied);
        // A pure red background shows how opaque the glass is: the more red comes through, the
        // thinner the glass.
        img.fill(QColor(255, 0, 0));
        QPainter p(&img);
        VerreLiquide::peindre(p, QRectF(0, 0, 60, 40), 12, a);
        p.end();
        // Low in the body, where the sheen has faded out.
        const QColor c = img.pixelColor(30, 36);
        if (a == Apparence::claire) {
            EXPECT_TRUE(essai::proche(c, QColor(67, 76, 85), 3));
        } else {
            // Glass at 30% lets 70% of the red through, which is 178.5 out of 255, and the glass's
            // own red comes on top.
            EXPECT_GT(c.red(), 180);
        }
        // The rim stays inside the shape: outside it the background is untouched.
        EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
    }
}

TEST(VerreLiquide, DarkAppearanceCastsNoShadow) {
    for (Apparence a : {Apparence::claire, Apparence::sombre}) {
        QImage img(80, 80, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        VerreLiquide::peindreOmbre(p, QRectF(20, 10, 40, 40), 20, VerreLiquide::Ombre::bouton, a);
        p.end();
        // The shape ends at y = 50 and the button shadow is shifted down by 5, so y = 54 is
        // outside the shape but still under the shifted shadow.
        const QColor sous = img.pixelColor(40, 54); // below the shape, in its shadow
        if (a == Apparence::claire) {
            EXPECT_LT(sous.red(), 250);
        } else {
            EXPECT_EQ(sous, QColor(Qt::white));
        }
    }
}

TEST(Matiere, MaskImageIsTwiceTheRadiusPlusOne) {
    struct Cas {
        double rayon;
        int cote;
    };
    // Two corners and one pixel between them to stretch: a radius of 26 gives 2 * 26 + 1 = 53.
    // With radius 0 a single pixel is left, which is both middle and corner, so it must be opaque.
    for (const Cas c : {Cas{0, 1}, Cas{26, 53}, Cas{28, 57}}) {
        const QImage m = Matiere::masque(c.rayon);
        EXPECT_EQ(m.size(), QSize(c.cote, c.cote));
        EXPECT_EQ(qAlpha(m.pixel(c.cote / 2, c.cote / 2)), 255);
        EXPECT_EQ(qAlpha(m.pixel(0, 0)), c.rayon > 0 ? 0 : 255);
    }
}

TEST(Matiere, StretchedMaskKeepsItsCornerRadiusAtEverySize) {
    // The last size is the tight one: a height of 57 is exactly two corners of 28 and the one
    // stretched row.
    for (QSize taille : {QSize(344, 300), QSize(344, 900), QSize(60, 57)}) {
        const QRegion r = Matiere::regionMasque(taille, 28);
        const int w = taille.width(), h = taille.height();
        for (QPoint coin : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
            EXPECT_FALSE(r.contains(coin)) << coin.x() << "," << coin.y();
        // The middle of each edge must be kept, and so must (14, 14), which is about 19.8 from the
        // corner's centre at (28, 28), inside the radius.
        for (QPoint dedans :
             {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w / 2, h - 1), QPoint(w - 1, h / 2), QPoint(14, 14)})
            EXPECT_TRUE(r.contains(dedans)) << dedans.x() << "," << dedans.y();
        // The same corner as the small mask's.
        const QImage m = Matiere::masque(28);
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < 28; ++x)
                ASSERT_EQ(r.contains(QPoint(x, y)), qAlpha(m.pixel(x, y)) >= 128) << x << "," << y;
    }
    EXPECT_EQ(Matiere::regionMasque(QSize(10, 10), 0), QRegion(0, 0, 10, 10));
}

TEST(Matiere, BackdropHoldsTheContentAndCutsTheWindowWithoutCompositor) {
    auto* contenu = new QLabel(QStringLiteral("contenu"));
    // The backdrop becomes the label's parent and deletes it with itself, so the test owns the
    // backdrop alone.
    std::unique_ptr<Matiere> fond(fabriquerMatiere(contenu, 28));
    EXPECT_EQ(contenu->parentWidget(), fond.get());
    fond->resize(344, 200);
    fond->couperLaFenetre(true);
    essai::dessiner(*fond);
    EXPECT_EQ(contenu->geometry(), QRect(0, 0, 344, 200));
    EXPECT_FALSE(fond->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(fond->mask().contains(QPoint(172, 100)));
    fond->resize(344, 400);
    // This point lies below the earlier height of 200, so it is in the mask only if the mask was
    // rebuilt on resize.
    EXPECT_TRUE(fond->mask().contains(QPoint(172, 350)));
    fond->couperLaFenetre(false);
    // In Qt an empty mask means that the widget is not cut at all, not that it is wholly hidden.
    EXPECT_TRUE(fond->mask().isEmpty());
}

TEST(Matiere, RoundedOnlyInATranslucentWindowAndOpaqueWhereTheShapeCuts) {
    struct Cas {
        const char* quoi;
        bool translucide, couper;
        bool coinPlein; // (1, 1), outside the radius-26 shape, as the middle
        int alphaMilieu;
    };
    // The middle's alpha is 0.96 * 255 = 244.8, stored as 245. In the last row the window's shape
    // does the cutting, so the material fills the corners too and is fully opaque.
    const Cas table[] = {
        {"decorated opaque window: the whole rectangle", false, false, true, 245},
        {"translucent window with a compositor: the rounded shape", true, false, false, 245},
        {"translucent window cut by its shape: opaque to the cut", true, true, true, 255},
    };
    for (const Cas& c : table) {
        SCOPED_TRACE(c.quoi);
        QWidget fenetre;
        fenetre.setAttribute(Qt::WA_TranslucentBackground, c.translucide);
        // The backdrop is a child of the window on the stack, which deletes it at the end of the
        // round.
        auto* fond = new Matiere(new QWidget, 26, &fenetre);
        fond->setGeometry(0, 0, 480, 400);
        fond->couperLaFenetre(c.couper);
        QImage img(480, 400, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps Qt from filling the image with the
        // widget's own background, so the alpha read below comes from what is painted as the
        // material.
        fond->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Rounding follows the window's translucency alone: the second and third rows agree here
        // although one is cut and the other is not.
        EXPECT_EQ(fond->formeArrondie(), c.translucide);
        // The middle is the material in every case (0.96 opaque, or wholly where the shape cuts).
        EXPECT_EQ(qAlpha(img.pixel(240, 200)), c.alphaMilieu);
        EXPECT_GT(qRed(img.pixel(240, 200)), 200);
        // Two opposite corners, each one pixel in from the edges: (478, 398) mirrors (1, 1) in a
        // 480 by 400 image.
        for (const QPoint coin : {QPoint(1, 1), QPoint(478, 398)})
            EXPECT_EQ(qAlpha(img.pixel(coin)), c.coinPlein ? c.alphaMilieu : 0) << coin.x() << "," << coin.y();
    }
}

TEST(ImagesSigne, ThreeTemplatesTintedByTheirSurroundings) {
    for (const QString& nom : ImagesSigne::noms()) {
        SCOPED_TRACE(nom.toStdString());
        const auto g = ImagesSigne::gabarit(nom, 36);
        // ASSERT rather than EXPECT, because the image is dereferenced on the following lines.
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->size(), QSize(36, 36));
        int couverts = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 36; ++x) {
                const QRgb px = g->pixel(x, y);
                if (qAlpha(px) > 0) {
                    ++couverts;
                    // The bitwise OR of the three channels is zero only when all of them are, so
                    // one check proves the pixel black.
                    ASSERT_EQ(qRed(px) | qGreen(px) | qBlue(px), 0); // monochrome: coverage only
                }
            }
        EXPECT_GT(couverts, 60);
        for (QColor teinte : {QColor(Qt::white), QColor(30, 30, 30)}) {
            const QImage t = ImagesSigne::teinter(*g, teinte);
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 36; ++x) {
                    ASSERT_EQ(qAlpha(t.pixel(x, y)), qAlpha(g->pixel(x, y)));
                    // Tinting must leave the coverage as it was. The colour is compared only at
                    // full alpha; partly covered pixels are checked for their alpha alone.
                    if (qAlpha(t.pixel(x, y)) == 255) {
                        ASSERT_EQ(QColor(t.pixel(x, y)), teinte);
                    }
                }
        }
        EXPECT_FALSE(ImagesSigne::icone(nom, Qt::white).isNull());
    }
    // The three differ.
    const auto a = ImagesSigne::gabarit(u"signe-repos-template", 36),
               b = ImagesSigne::gabarit(u"signe-session-template", 36),
               c = ImagesSigne::gabarit(u"signe-probleme-template", 36);
    // Compares the pixels, not the names: two signs sharing one drawing would fail here.
    EXPECT_NE(*a, *b);
    EXPECT_NE(*b, *c);
    EXPECT_NE(*a, *c);
}

TEST(ImagesSigne, TintReadsOnThePanelAroundTheIcon) {
    struct Cas {
        QColor panneau;
        QColor icone; // what our own icon paints in the middle, not counted
        QColor attendue;
    };
    // In the first and third rows the icon's colour is the opposite of the panel's. Its 22 by 22
    // square covers 484 of the 784 pixels, so counting it would tip the choice the wrong way.
    const Cas cas[] = {
        {QColor(0, 0, 0), QColor(255, 255, 255), Qt::white},
        {QColor(40, 44, 52), QColor(0, 0, 0), Qt::white},
        {QColor(240, 240, 240), QColor(0, 0, 0), Qt::black},
        {QColor(200, 210, 230), QColor(255, 255, 255), Qt::black},
    };
    for (const Cas& c : cas) {
        QImage autour(28, 28, QImage::Format_ARGB32);
        autour.fill(c.panneau);
        QPainter p(&autour);
        // The icon sits in the middle of the picture: (28 - 22) / 2 leaves a border of 3 pixels,
        // and that border alone must decide the tint.
        p.fillRect(QRect(3, 3, 22, 22), c.icone);
        p.end();
        EXPECT_EQ(ImagesSigne::teintePourFond(autour, QSize(22, 22)), c.attendue) << c.panneau.name().toStdString();
    }
}

TEST(ImagesSigne, AnyOtherNameHasNoImage) {
    // Names that miss one part: the ending, the beginning, the exact case, everything, or the word
    // in the middle. None may fall back to another image.
    for (const char* nom : {"signe-repos", "repos", "signe-Repos-template", "", "signe--template"}) {
        EXPECT_FALSE(ImagesSigne::gabarit(QString::fromLatin1(nom), 36).has_value()) << nom;
        EXPECT_TRUE(ImagesSigne::icone(QString::fromLatin1(nom), Qt::white).isNull());
    }
}

TEST(SigneDansLeTexte, EachSignIn16PointsInTheTextColourHidden) {
    for (Signe signe : tousLesSignes) {
        for (Apparence a : {Apparence::claire, Apparence::sombre}) {
            SigneDansLeTexte s(signe);
            EXPECT_EQ(s.size(), QSize(16, 16));
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(&s)->state().invisible);
            essai::appliquerApparence(s, a);
            // A background with no green in it, so the green channel shows how far an edge pixel
            // is mixed with the text colour.
            const QColor fond(128, 0, 128);
            const QImage img = essai::dessinerSur(s, fond);
            const QColor texte = couleurTexte.couleur(a);
            int pleins = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const QColor c = img.pixelColor(x, y);
                    if (essai::proche(c, texte, 2)) ++pleins;
                    else if (!essai::proche(c, fond, 2)) {
                        // Edges blend the text colour with what lies behind, nothing else.
                        EXPECT_LE(std::abs(c.green() - texte.green()), std::abs(fond.green() - texte.green()) + 2);
                    }
                }
            // A minimum of solid pixels, so that a sign that draws nothing does not pass through
            // the loop unnoticed.
            EXPECT_GT(pleins, 8) << rawValue(signe);
        }
    }
}

TEST(IconeApp, BodyMeasuresTheSideAndTheImageOverflowsTheFrame) {
    struct Cas {
        double cote;
        double dessine;
    };
    // Both rows have the same ratio: 119.30 / 96 and 79.53 / 64 are about 1.243, so the drawn
    // image grows in proportion to the side.
    for (const Cas c : {Cas{96, 119.30}, Cas{64, 79.53}}) {
        QWidget parent;
        parent.resize(300, 300);
        auto* icone = new IconeApp(c.cote, &parent);
        icone->move(100, 100);
        parent.show();
        // The rectangle is in the parent's coordinates, so the icon's position of 100 counts. For
        // a side of 96 the image overflows by (119.30 - 96) / 2 = 11.65 on either side and starts
        // near x = 88.35.
        const QRectF d = icone->rectangleDessine();
        EXPECT_NEAR(d.width(), c.dessine, 0.01);
        EXPECT_NEAR(d.center().x(), 100 + c.cote / 2, 0.01);
        EXPECT_LT(d.left(), 100);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(icone)->state().invisible);
        // The parent is drawn rather than the icon, so that what is painted beyond the icon's
        // frame is in the picture too.
        const QImage img = essai::dessinerSur(parent, Qt::white);
        // The body's colour at the frame's middle and just inside its edge; none outside.
        EXPECT_FALSE(essai::proche(img.pixelColor(100 + int(c.cote) / 2, 104), Qt::white));
        // x = 96 is outside the frame but still within the overflowing image, which starts near 88
        // or 92 depending on the side. White there shows that the overflow is empty margin and not
        // body.
        EXPECT_TRUE(essai::proche(img.pixelColor(96, 100 + int(c.cote) / 2), Qt::white));
    }
    const QImage i = IconeApp::image(256);
    EXPECT_EQ(qAlpha(i.pixel(5, 128)), 0);    // the margin around the body
    EXPECT_EQ(qAlpha(i.pixel(128, 40)), 255); // the body
}

} // namespace
