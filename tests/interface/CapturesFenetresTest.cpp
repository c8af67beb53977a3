// Pictures of the settings window (each page this program shows) and of each
// installation step, kept in the build folder and checked by pixel probes.
#include "interface/support/ApplicationQt.h"
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/FeuilleDisposition.h"
#include "Kestrion/interface/GroupeReglages.h"
#include "Kestrion/interface/VueEcranPourAutreMac.h"
#include "Kestrion/interface/VueIPadSurMac.h"
#include "Kestrion/interface/VuePage.h"
#include "Kestrion/interface/VueReglages.h"
#include "Kestrion/interface/WidgetInstallation.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidget>

namespace kestrion {
namespace {

// The folder is created on demand, and mkpath also succeeds when it already exists, so each
// capture can call this without any setup order between tests.
QString dossierCaptures() {
    const QString dossier = QString::fromUtf8(KESTRION_BINARY_DIR) + QStringLiteral("/captures");
    QDir().mkpath(dossier);
    return dossier;
}

// The widget has to be shown and its pending events handled before grab, so that layout and
// styling have settled. The probes read the returned image, not the saved PNG. Its size is in
// device pixels: a 720 by 560 widget at ratio 2 gives 1440 by 1120.
QImage capturer(QWidget* w, const QString& nom) {
    w->show();
    QApplication::processEvents();
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.save(dossierCaptures() + "/" + nom + ".png");
    return image;
}

// Whether some pixel of the area is close to the colour.
bool contient(const QImage& image, QRect zone, QColor couleur, int tolerance = 24) {
    // Clipping keeps pixelColor inside the image. A zone wholly outside becomes empty, the loops
    // do not run and the answer is false.
    zone = zone.intersected(image.rect());
    for (int y = zone.top(); y <= zone.bottom(); ++y)
        for (int x = zone.left(); x <= zone.right(); ++x) {
            // Each channel is compared on its own, bounds included, and alpha is ignored. With the
            // default 24, a target of (255, 149, 0) accepts red from 231, green from 125 to 173
            // and blue up to 24.
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - couleur.red()) <= tolerance && std::abs(c.green() - couleur.green()) <= tolerance &&
                std::abs(c.blue() - couleur.blue()) <= tolerance)
                return true;
        }
    return false;
}

TEST(CapturesFenetres, SettingsPagesOfThisProgram) {
    // Qt needs its application object before the first widget is constructed, so this call opens
    // each test, which may also be run alone.
    test::applicationFenetres();
    // Declared before the views, which receive a pointer to its main queue, so that it is
    // destroyed after them.
    ManualDispatcher dispatcher;
    auto presentation = std::make_shared<PresentationMac>();
    presentation->reglages().setVersion("1.4 (212)");
    presentation->reglages().setIdentifiantDiagnostic(IdentifiantDiagnostic{"3f9a27c1d0e4", std::string("F-88")});
    // One entry has a date and two have none. The tags in the third name would vanish if a label
    // read them as rich text; no probe looks at that, so it shows only in the saved picture.
    presentation->reglages().setJumelesWiFi(
        {{"a", "Atelier iPad", std::string("Yesterday")}, {"b", "Salon", {}}, {"c", "<b>Bureau</b>", {}}});
    std::shared_ptr<CopieDiagnostic> copie = std::make_shared<CopieDiagnostic>(presentation->reglagesPartages(),
                                                                               nullptr, nullptr, nullptr);
    for (PageReglages page : {PageReglages::general, PageReglages::connexion, PageReglages::aPropos}) {
        VueReglages vue(presentation, copie, page, &dispatcher.main());
        const QImage image = capturer(&vue, QStringLiteral("reglages-") + QString::number(int(page)));
        // A wrong size ends the test here, since the probe rectangles below are fixed positions
        // that assume this layout.
        ASSERT_EQ(image.size(), QSize(720, 560) * vue.devicePixelRatioF());
        // The sidebar's highlighted row, in the highlight colour.
        EXPECT_TRUE(contient(image, QRect(0, 0, 240, 200), vue.palette().color(QPalette::Highlight), 40));
        // The group background, black at 5% over the window, somewhere in the page.
        const QColor fond = vue.palette().color(QPalette::Window);
        // A 5% black layer leaves 95% of each channel: 240 becomes 228. The tolerance of 3
        // matters, because the default 24 would let the bare window pass as the group.
        const QColor groupe(fond.red() * 0.95, fond.green() * 0.95, fond.blue() * 0.95);
        EXPECT_TRUE(contient(image, QRect(260, 72, 440, 300), groupe, 3));
    }
}

TEST(CapturesFenetres, SettingsInTheDarkAppearance) {
    test::applicationFenetres();
    ManualDispatcher dispatcher;
    auto presentation = std::make_shared<PresentationMac>();
    presentation->reglages().setJumelesWiFi({{"a", "Atelier iPad", std::string("Yesterday")}});
    auto copie = std::make_shared<CopieDiagnostic>(presentation->reglagesPartages(), nullptr, nullptr, nullptr);
    VueReglages vue(presentation, copie, PageReglages::connexion, &dispatcher.main());
    // Applied before the capture, which paints the widget as it stands at that moment.
    essai::appliquerApparence(vue, Apparence::sombre);
    const QImage image = capturer(&vue, QStringLiteral("reglages-sombre"));
    // Titles in white, the group white at 5% over the dark window.
    EXPECT_TRUE(contient(image, QRect(258, 10, 200, 30), QColor(255, 255, 255), 10));
    // White at 5% over 30 gives about 41, only 11 above the window, so a tolerance of 3 is needed
    // to tell the two apart.
    EXPECT_TRUE(contient(image, QRect(260, 100, 440, 60),
                         essai::composer(couleurFondGroupe.couleur(Apparence::sombre), QColor(30, 30, 30)), 3));
}

TEST(CapturesFenetres, InstallationSteps) {
    test::applicationFenetres();
    auto reglages = std::make_shared<ReglagesPresentation>();
    struct Cas {
        QString nom;
        EtapeInstallation etape;
    };
    // -1 means not measured yet. The first step sets the reference and the later ones must match
    // it: the main button may not move from one step to the next.
    int hautPrincipal = -1;
    for (const Cas& cas : std::vector<Cas>{{"G2", EtapeInstallation::autoriserEcran()},
                                           {"G3", EtapeInstallation::relancer()},
                                           {"G4", EtapeInstallation::toucher()},
                                           {"G5-cable", EtapeInstallation::pret(EtapeInstallation::LienPrevu::cable)},
                                           {"G5-wifi", EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi)},
                                           {"G6", EtapeInstallation::ecranRetire()}}) {
        VueInstallation v;
        v.etape = cas.etape;
        v.pencil = true;
        v.ouvrirAuDemarrage = true;
        v.reglages = reglages;
        WidgetInstallation w(v);
        const QImage image = capturer(&w, QStringLiteral("installation-") + cas.nom);
        ASSERT_EQ(image.size(), QSize(480, 400) * w.devicePixelRatioF());
        // Read after the capture, once showing the widget has laid it out. mapTo turns the
        // button's own origin into window coordinates, the ones the probes use.
        const QRect bouton(w.boutonPrincipal()->mapTo(&w, QPoint(0, 0)), w.boutonPrincipal()->size());
        if (hautPrincipal < 0) hautPrincipal = bouton.top();
        EXPECT_EQ(bouton.top(), hautPrincipal) << cas.nom.toStdString();
        EXPECT_EQ(bouton.height(), 32);
        EXPECT_EQ(bouton.width(), 400);
        // The glass body under the label.
        EXPECT_TRUE(contient(image, bouton.adjusted(2, 2, -2, -2), QColor(67, 76, 85), 30)) << cas.nom.toStdString();
        // The probed square is centred across the 480 width: 192 + 96 + 192.
        if (cas.etape.est(EtapeInstallation::Cas::ecranRetire)) {
            EXPECT_TRUE(contient(image, QRect(192, 56, 96, 96), QColor(255, 149, 0)));
        }
        if (cas.etape.est(EtapeInstallation::Cas::pret)) {
            // Both ready steps, cable and Wi-Fi, come through here and must show the same green.
            EXPECT_TRUE(contient(image, QRect(192, 56, 96, 96), QColor(52, 199, 89)));
        }
    }
}

TEST(CapturesFenetres, SheetAndAuxiliaryWindows) {
    test::applicationFenetres();
    FeuilleDisposition feuille(QStringLiteral("Studio"), [] {});
    const QImage imageFeuille = capturer(&feuille, QStringLiteral("disposition"));
    EXPECT_EQ(feuille.width(), 440);
    // The chosen tile's accent border.
    EXPECT_TRUE(contient(imageFeuille, QRect(0, 60, 440, 200), QColor(51, 122, 176), 20));

    VueEcranPourAutreMac ecran;
    ecran.resize(1280, 800);
    const QImage imageEcran = capturer(&ecran, QStringLiteral("ecran-pour-autre-mac"));
    // One matching pixel is enough for contient, so this small corner patch is used to look at the
    // background alone, with a tolerance too tight for pure white.
    EXPECT_TRUE(contient(imageEcran, QRect(0, 0, 4, 4), QColor(242, 242, 247), 2));

    WidgetIPadSurMac ipad(VueIPadSurMac{{"Atelier"}, nullptr, [] {}});
    const QImage imageIPad = capturer(&ipad, QStringLiteral("ipad-sur-mac"));
    // The picture area stays black without a layer.
    const QRect zone(ipad.emplacement()->mapTo(&ipad, QPoint(0, 0)), ipad.emplacement()->size());
    // The patch starts at the centre of the area, away from its edges, so a dark border cannot
    // satisfy the probe.
    EXPECT_TRUE(contient(imageIPad, QRect(zone.center(), QSize(4, 4)), QColor(0, 0, 0), 2));
}

} // namespace
} // namespace kestrion
