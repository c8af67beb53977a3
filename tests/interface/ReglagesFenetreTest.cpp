// The settings window as a person sees it, offscreen: the sidebar follows the
// models, pages are two-way bindings, "Copied" outlives a change of page.
#include "support/ApplicationFenetres.h"
#include "support/ApplicationQt.h"

#include "Kestrion/interface/GroupeReglages.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/TexteTeinte.h"
#include "Kestrion/interface/VuePage.h"
#include "Kestrion/interface/VueReglages.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using Textes = std::vector<std::string>;

// Holds a settings window together with the models and the hand-driven clock behind it. Members
// are built in declaration order, so the dispatcher comes before its queue and the presentation
// before the copy model that uses its settings. The view comes last and is therefore destroyed
// first, while all it was given still exists. It is created in ouvrir, not here, so no widget is
// built before the constructor has set up the application.
struct Rig {
    Rig() { test::applicationFenetres(); }
    ManualDispatcher dispatcher;
    std::shared_ptr<ManualQueue> minuterie = dispatcher.queue("minuterie");
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    Textes pressePapiers;
    std::shared_ptr<CopieDiagnostic> copie = std::make_shared<CopieDiagnostic>(
        presentation->reglagesPartages(), [this](const std::string& t) { pressePapiers.push_back(t); }, nullptr,
        [this](std::chrono::milliseconds d, std::function<void()> f) { minuterie->after(d, f); });
    std::unique_ptr<VueReglages> vue;

    // The view receives the dispatcher's main queue, so what it posts there waits for suivre or
    // advance. Models and actions that a page needs from the start are set before this call.
    void ouvrir(PageReglages page = PageReglages::general) {
        vue = std::make_unique<VueReglages>(presentation, copie, page, &dispatcher.main());
        vue->show();
    }
    // Delivers the pending updates. After changing a model, a test calls this before reading the
    // window; until then the window can still show the old value.
    void suivre() { dispatcher.runUntilIdle(); }
    Textes barre() const {
        Textes t;
        for (int i = 0; i < vue->barreLaterale()->count(); ++i)
            t.push_back(vue->barreLaterale()->item(i)->text().toStdString());
        return t;
    }
    // Searches the page as it is now and returns null when it has no such widget, so callers
    // assert the result before using it.
    template <class W> W* premier() const {
        auto liste = vue->page()->findChildren<W*>();
        return liste.isEmpty() ? nullptr : liste.front();
    }
};

// The selection outlives the page it names. Forgetting the last screen shows General, but the
// choice of the connection page is kept, which is why no row is highlighted and why the page
// returns by itself once a screen is allowed again.
TEST(FenetreReglagesTest, SidebarFollowsTheAllowedScreensAndAStaleSelectionShowsGeneral) {
    Rig rig;
    rig.ouvrir();
    EXPECT_EQ(rig.barre(), (Textes{"General", "About"}));
    rig.presentation->reglages().setJumelesWiFi({{"id-1", "Atelier", {}}});
    rig.suivre();
    EXPECT_EQ(rig.barre(), (Textes{"General", "Connection and devices", "About"}));

    rig.vue->barreLaterale()->setCurrentRow(1); // the person picks the row
    EXPECT_EQ(rig.vue->pageAffichee(), PageReglages::connexion);
    EXPECT_EQ(rig.vue->titre()->text(), QStringLiteral("Connection and devices"));
    EXPECT_EQ(rig.vue->ligneSurlignee(), PageReglages::connexion);

    rig.presentation->reglages().setJumelesWiFi({}); // the last screen forgotten
    rig.suivre();
    EXPECT_EQ(rig.barre(), (Textes{"General", "About"}));
    EXPECT_EQ(rig.vue->pageAffichee(), PageReglages::general);
    EXPECT_EQ(rig.vue->titre()->text(), QStringLiteral("General"));
    EXPECT_FALSE(rig.vue->ligneSurlignee());

    // A different screen from the first one: what comes back is the selected page, and it does not
    // depend on which device made it available.
    rig.presentation->reglages().setJumelesWiFi({{"id-2", "Salon", {}}});
    rig.suivre();
    EXPECT_EQ(rig.vue->pageAffichee(), PageReglages::connexion);
    EXPECT_EQ(rig.vue->ligneSurlignee(), PageReglages::connexion);
}

TEST(FenetreReglagesTest, OpeningOnAHiddenPageShowsGeneralWithNoRowHighlighted) {
    Rig rig;
    // The sound page is not listed with this program's feature switches, so the request is kept as
    // a selection without a row and General is shown instead.
    rig.ouvrir(PageReglages::son);
    EXPECT_EQ(rig.vue->pageAffichee(), PageReglages::general);
    EXPECT_FALSE(rig.vue->ligneSurlignee());
    rig.vue->montrer(PageReglages::aPropos);
    EXPECT_EQ(rig.vue->pageAffichee(), PageReglages::aPropos);
    EXPECT_EQ(rig.vue->ligneSurlignee(), PageReglages::aPropos);
}

TEST(FenetreReglagesTest, SwitchWritesTheModelAndAModelChangeUpdatesItInPlace) {
    Rig rig;
    rig.ouvrir();
    auto* ligne = rig.premier<LigneInterrupteur>();
    ASSERT_TRUE(ligne);
    EXPECT_EQ(ligne->titre()->text(), QStringLiteral("Open at login"));
    EXPECT_TRUE(ligne->interrupteur()->isChecked());
    // The build count is taken before the changes. Finding it equal at the end, with the same row
    // pointer, shows that values were written into the existing controls; a rebuild would leave
    // ligne dangling.
    const int constructions = rig.vue->page()->constructions();
    test::cliquer(ligne->interrupteur());
    EXPECT_FALSE(rig.presentation->reglages().ouvrirAuDemarrage());
    // Delivers the switch's own write first, so that the later return to true reaches the page as
    // a separate change.
    rig.suivre();
    rig.presentation->reglages().setOuvrirAuDemarrage(true); // the bridge follows the system's state
    rig.suivre();
    EXPECT_EQ(rig.premier<LigneInterrupteur>(), ligne); // the same control, updated
    EXPECT_TRUE(ligne->interrupteur()->isChecked());
    EXPECT_EQ(rig.vue->page()->constructions(), constructions);
}

TEST(FenetreReglagesTest, CheckForUpdatesCallsItsAction) {
    Rig rig;
    int appels = 0;
    ActionsMac a;
    a.verifierMisesAJour = [&] { ++appels; };
    rig.presentation->setActions(a);
    rig.ouvrir();
    rig.suivre();
    QPushButton* bouton = nullptr;
    for (auto* b : rig.vue->page()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Check for updates")) bouton = b;
    ASSERT_TRUE(bouton);
    test::cliquer(bouton);
    EXPECT_EQ(appels, 1);
}

TEST(FenetreReglagesTest, PageButtonsHaveTheBlocksHeightAndPaddingAndTheProgramsLook) {
    struct Cas {
        PageReglages page;
        const char* libelle;
    };
    for (const Cas& c : {Cas{PageReglages::general, "Check for updates"}, Cas{PageReglages::connexion, "Forget"}}) {
        SCOPED_TRACE(c.libelle);
        Rig rig;
        // The "Forget" button exists only for an allowed screen, so the list is filled before the
        // window opens. The general page is unaffected by it.
        rig.presentation->reglages().setJumelesWiFi({{"id-1", "Atelier", {}}});
        rig.ouvrir(c.page);
        rig.suivre();
        QPushButton* bouton = nullptr;
        for (auto* b : rig.vue->page()->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(c.libelle)) bouton = b;
        ASSERT_TRUE(bouton);
        // Lets pending layout events run; before that the button may not have its final size.
        QApplication::processEvents();
        // The small buttons' 28 points, and 12 points between the label and each side.
        EXPECT_EQ(bouton->height(), 28);
        // The text width is rounded up so that a fraction of a point cannot hide missing padding:
        // an advance of 61.3 counts as 62, and the button must then be at least 62 + 24 = 86 wide.
        const int texte = int(std::ceil(QFontMetricsF(policeCorps()).horizontalAdvance(bouton->text())));
        EXPECT_GE(bouton->width() - texte, 24);
        // Drawn on the neutral fill, as the program's other buttons are: no bevel.
        QImage image(bouton->size(), QImage::Format_ARGB32_Premultiplied);
        // The image starts white because the expected colour is the fill blended over white.
        // Rendering with DrawChildren alone leaves out the widget's window background, which would
        // otherwise lie under the fill.
        image.fill(Qt::white);
        bouton->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor fond = essai::composer(couleurRemplissage.couleur(Apparence::claire), Qt::white);
        // The points avoid the label: two are 6 pixels in from the left and right edges, inside
        // the 12-point padding at mid-height, and the third is 2 pixels below the top edge, where
        // a bevel would show.
        for (const QPoint p : {QPoint(6, 14), QPoint(bouton->width() - 7, 14), QPoint(bouton->width() / 2, 2)})
            EXPECT_TRUE(essai::proche(image.pixelColor(p), fond, 3))
                << p.x() << "," << p.y() << ": " << image.pixelColor(p).name().toStdString();
    }
}

// Each click restarts the one-second delay. The clicks fall at 0 and 0.6 s, so the first delay
// would end at 1.0 s, yet "Copied" must still show at 1.599 s and disappear at 1.6 s. The state
// lives in the model, not in the row, so changing page in between does not lose it.
TEST(FenetreReglagesTest, CopiedSurvivesLeavingAboutAndRevertsOneSecondAfterTheLastClick) {
    Rig rig;
    rig.presentation->reglages().setIdentifiantDiagnostic(IdentifiantDiagnostic{"abcdefghijk", std::nullopt});
    rig.ouvrir(PageReglages::aPropos);
    auto* ligne = rig.vue->page()->ligneDiagnostic();
    ASSERT_TRUE(ligne);
    EXPECT_EQ(ligne->valeur(), QStringLiteral("abcdefgh\u2026"));
    test::cliquer(ligne); // t = 0
    EXPECT_EQ(rig.pressePapiers, (Textes{"Kestrion diagnostics ID\nA: abcdefghijk"}));
    // Announced at once, by a change of the row's accessible name (what an
    // assistive technology hears), before the row's text follows the model.
    EXPECT_EQ(ligne->accessibleName(), QStringLiteral("Diagnostics ID, Copied"));
    EXPECT_EQ(ligne->valeur(), QStringLiteral("abcdefgh\u2026"));
    rig.suivre();
    EXPECT_EQ(rig.vue->page()->ligneDiagnostic()->valeur(), QStringLiteral("Copied"));

    rig.dispatcher.advance(300ms);
    rig.vue->choisir(PageReglages::general); // away and back
    rig.dispatcher.advance(200ms);
    rig.vue->choisir(PageReglages::aPropos);
    // The row is asked for again because the page has changed twice since ligne was taken, and
    // that pointer may no longer refer to a live widget.
    EXPECT_EQ(rig.vue->page()->ligneDiagnostic()->valeur(), QStringLiteral("Copied"));
    rig.dispatcher.advance(100ms); // t = 0.6 s
    test::cliquer(rig.vue->page()->ligneDiagnostic());
    rig.dispatcher.advance(999ms);
    EXPECT_EQ(rig.vue->page()->ligneDiagnostic()->valeur(), QStringLiteral("Copied"));
    rig.dispatcher.advance(1ms); // t = 1.6 s
    EXPECT_EQ(rig.vue->page()->ligneDiagnostic()->valeur(), QStringLiteral("abcdefgh\u2026"));
}

TEST(FenetreReglagesTest, LayoutOfTheWindowAndItsTitleRow) {
    Rig rig;
    rig.ouvrir();
    EXPECT_EQ(rig.vue->size(), QSize(720, 560));
    // The 240 points belong to the container around the list, not to the list itself. In a window
    // 720 wide this leaves 480 for the right side, of which the page takes 440.
    EXPECT_EQ(rig.vue->barreLaterale()->parentWidget()->width(), 240);
    EXPECT_EQ(rig.vue->titre()->height(), 52);
    EXPECT_EQ(rig.vue->page()->width(), 440);
    // The interface belongs to Qt's accessibility cache and must not be deleted here. The Heading
    // role lets a screen reader jump to the title, which a plain label's role would not.
    auto* titre = QAccessible::queryAccessibleInterface(rig.vue->titre());
    ASSERT_TRUE(titre);
    EXPECT_EQ(titre->role(), QAccessible::Heading);
    EXPECT_EQ(titre->text(QAccessible::Name), QStringLiteral("General"));
    for (auto* l : rig.vue->page()->findChildren<LigneReglage*>()) EXPECT_GE(l->height(), 44);
}

TEST(FenetreReglagesTest, ForgetOnTheConnectionPageAsksOnTheWindowAndForgetsThatScreen) {
    Rig rig;
    std::vector<AppareilPresente> oublies;
    ActionsMac a;
    a.oublier = [&](const AppareilPresente& x) { oublies.push_back(x); };
    rig.presentation->setActions(a);
    rig.presentation->reglages().setJumelesWiFi({{"id-1", "Atelier", {}}, {"id-2", "Salon?", {}}});
    rig.ouvrir(PageReglages::connexion);
    // The alert is expected to have this window as its parent, so the window is made active first,
    // and the assertion stops the test early if the platform refused.
    QApplication::setActiveWindow(rig.vue.get());
    ASSERT_EQ(QApplication::activeWindow(), rig.vue.get());
    std::vector<QPushButton*> boutons;
    for (auto* b : rig.vue->page()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Forget")) boutons.push_back(b);
    ASSERT_EQ(boutons.size(), 2u);
    test::cliquer(boutons[1]);
    QMessageBox* alerte = nullptr;
    // The search can run only because the click returned with the alert still open. An alert run
    // with a nested exec() would block in cliquer and the test would never get here.
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) alerte = m;
    ASSERT_TRUE(alerte);
    // The name is inserted as it is: its own question mark is followed by the one that ends the
    // sentence.
    EXPECT_EQ(alerte->text(), QStringLiteral("Forget Salon??"));
    EXPECT_EQ(alerte->parentWidget(), rig.vue.get());
    // Clicking the row's button only asks. The action runs after the alert's default button is
    // pressed, and it receives the second screen, not the first.
    EXPECT_TRUE(oublies.empty());
    alerte->defaultButton()->click();
    QApplication::processEvents();
    ASSERT_EQ(oublies.size(), 1u);
    EXPECT_EQ(oublies[0], (AppareilPresente{"id-2", "Salon?", TypeAppareil::ipad}));
}

TEST(FenetreReglagesTest, PeerNamesArePlainText) {
    Rig rig;
    // Both the name and the subtitle contain markup. A QLabel left on its automatic format would
    // render them as rich text, so a name sent by another device could change how the page looks.
    rig.presentation->reglages().setJumelesWiFi({{"x", "<b>Atelier</b> &amp;", std::string("<i>hier</i>")}});
    rig.ouvrir(PageReglages::connexion);
    bool vu = false;
    for (auto* l : rig.vue->page()->findChildren<QLabel*>()) {
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        vu = vu || l->text() == QStringLiteral("<b>Atelier</b> &amp;");
    }
    // Proves that the loop met the name's label with its tags and entity untouched; on a page
    // without labels the format check would pass without testing anything.
    EXPECT_TRUE(vu);
}

} // namespace
} // namespace kestrion
