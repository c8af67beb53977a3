// The tray controller: where the panel opens, when it opens and closes, what it
// reports, and the program without a tray.
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/BoutonMenuPlus.h"
#include "Kestrion/interface/ControleurBarreMenus.h"
#include "Kestrion/interface/EnTeteMenu.h"
#include "Kestrion/interface/ImagesSigne.h"
#include "Kestrion/interface/InterfaceMac.h"
#include "Kestrion/interface/MenuAucunAppareil.h"
#include "Kestrion/interface/PanneauMenu.h"
#include "Kestrion/interface/PlacementPanneau.h"
#include "Kestrion/interface/TexteVersion.h"
#include "Kestrion/interface/VueMenu.h"
#include "interface/support/ApplicationQt.h"
#include "interface/support/Panneau.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/dispatch/MainExecutor.h"
#include "support/TestJournal.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QMenu>
#include <QTest>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// Checks the tray panel from pure placement arithmetic up to the assembled interface. Most tests
// go through a bench that gives the controller replacement desktop functions: a settable clock, a
// fixed pointer, recorded logs and deferred work that runs only when a test calls it. Model
// changes are posted to an executor, so a test drains it before looking at the view, and layout
// work may need a further round. Openings and closings are counted through the presentation's
// actions, because each must be reported exactly once whatever caused it.
TEST(PlacementPanneau, UnderTheIconInsideTheScreen) {
    struct Cas {
        const char* quoi;
        QSize taille;
        // Both no value and an empty rectangle mean that the icon's position is unknown, and then
        // the pointer is used.
        std::optional<QRect> icone;
        QPoint pointeur;
        QRect ecran;
        QRect attendu;
    };
    // On this screen the 344-wide panel may start between x = 8 and x = 1440 − 344 − 8 = 1088,
    // which the far left and far right cases reach.
    const QRect ecran(0, 0, 1440, 900);
    // Centred: the icon's middle is 712, minus 172 gives 540, and 24 + 6 gives 30. On the narrow
    // screen the right limit is 300 − 344 − 8 = −52 and beats the left limit of 8. Above a bottom
    // icon the top is 876 − 6 − 300 = 570. The height cap leaves 8 at the far edge: 900 − 30 − 8 =
    // 862. From the pointer, the result is one pixel right of and below 1000 − 172 and 12 + 6.
    const Cas cas[] = {
        {"centred", {344, 300}, QRect(700, 0, 24, 24), {}, ecran, {540, 30, 344, 300}},
        {"far right", {344, 300}, QRect(1416, 0, 24, 24), {}, ecran, {1088, 30, 344, 300}},
        {"far left", {344, 300}, QRect(0, 0, 24, 24), {}, ecran, {8, 30, 344, 300}},
        {"narrower screen: the right limit wins",
         {344, 300},
         QRect(100, 0, 24, 24),
         {},
         QRect(0, 0, 300, 900),
         {-52, 30, 344, 300}},
        {"bottom tray: above the icon", {344, 300}, QRect(700, 876, 24, 24), {}, ecran, {540, 570, 344, 300}},
        {"no geometry: under the pointer", {344, 300}, std::nullopt, QPoint(1000, 12), ecran, {829, 19, 344, 300}},
        {"empty geometry counts as none", {344, 300}, QRect(), QPoint(1000, 12), ecran, {829, 19, 344, 300}},
        {"second screen to the right",
         {344, 300},
         QRect(1440 + 1900, 0, 24, 24),
         {},
         QRect(1440, 0, 1920, 1080),
         {1440 + 1920 - 8 - 344, 30, 344, 300}},
        {"too tall below: capped at the screen", {344, 2000}, QRect(700, 0, 24, 24), {}, ecran, {540, 30, 344, 862}},
        {"too tall above: capped at the screen", {344, 2000}, QRect(700, 876, 24, 24), {}, ecran, {540, 8, 344, 862}},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(PlacementPanneau::placer(c.taille, c.icone, c.pointeur, c.ecran), c.attendu) << c.quoi;
}

// The controller with its surroundings under the test's control; building one also installs it, so
// a test starts from a running tray or, with zone false, from an open window.
struct Banc {
    std::shared_ptr<PresentationMac> presentation = std::make_shared<PresentationMac>();
    // Runs nothing by itself: what the model posts waits here until drain().
    RunLoopExecutor main;
    int ouverts = 0, fermes = 0, reglages = 0, quitter = 0;
    std::vector<std::string> journal, journalSysteme;
    // Delay in milliseconds and work, kept instead of being timed, so that a test can check the
    // delay and run the work at once.
    std::vector<std::pair<int, std::function<void()>>> differes;
    // Moves only when a test adds to it, which makes the guard on the icon's click testable
    // without sleeping.
    std::chrono::steady_clock::time_point maintenant{std::chrono::seconds(100)};
    std::unique_ptr<ControleurBarreMenus> controleur;

    // Read again on each call, so a test can make a tray appear after installation by changing it.
    bool zone;
    bool compositeur;
    std::vector<std::pair<QMargins, QSize>> corps; // each visible body announced
    // The functions below capture this, so a bench must stay where it was built.
    explicit Banc(bool avecZone = true, bool avecCompositeur = false) : zone(avecZone), compositeur(avecCompositeur) {
        ActionsMac a;
        a.menuOuvert = [this] { ++ouverts; };
        a.menuFerme = [this] { ++fermes; };
        presentation->setActions(a);
        ControleurBarreMenus::Bureau b;
        b.zoneDisponible = [this] { return zone; };
        b.compositeur = [this] { return compositeur; };
        b.corpsVisible = [this](QWidget&, QMargins m, QSize t) { corps.emplace_back(m, t); };
        // White for any position; the icon tests rely on it when they compare with a template
        // tinted white.
        b.couleurZone = [](std::optional<QRect>) { return QColor(Qt::white); };
        b.maintenant = [this] { return maintenant; };
        b.journal = [this](const std::string& t) { journal.push_back(t); };
        b.journalSysteme = [this](const std::string& t) { journalSysteme.push_back(t); };
        b.differer = [this](int ms, std::function<void()> f) { differes.emplace_back(ms, std::move(f)); };
        b.quitter = [this] { ++quitter; };
        b.pointeur = [] { return QPoint(500, 10); };
        controleur = std::make_unique<ControleurBarreMenus>(
            presentation, main, [this] { ++reglages; }, b);
        controleur->installer();
        // Runs what installing posted, so that no first update is left to mix with a test's own
        // changes.
        main.drain();
    }
};

TEST(ControleurBarreMenus, TogglingReportsEachOpeningAndClosingOnce) {
    Banc b;
    ControleurBarreMenus& c = *b.controleur;
    c.basculer();
    EXPECT_TRUE(c.ouvert());
    ASSERT_NE(c.panneau(), nullptr);
    EXPECT_TRUE(c.panneau()->isVisible());
    c.ouvrir(); // already open: nothing
    EXPECT_EQ(b.ouverts, 1);
    c.basculer();
    EXPECT_FALSE(c.ouvert());
    EXPECT_FALSE(c.panneau()->isVisible());
    c.fermer(); // already closed: nothing
    EXPECT_EQ(b.fermes, 1);
    PanneauMenu* premier = c.panneau();
    c.basculer();
    EXPECT_EQ(c.panneau(), premier); // the same panel, reused
    EXPECT_EQ(b.ouverts, 2);
    // The panel's frame: 344 wide, its content's height.
    EXPECT_EQ(c.panneau()->width(), 344);
    // The height comes from the view rather than from a constant, so the panel adds no space of
    // its own.
    EXPECT_EQ(c.panneau()->height(), c.vue()->hauteurIdeale());
}

TEST(ControleurBarreMenus, WithACompositorTheShadowsMarginNeverCoversThePointWhereItOpened) {
    Banc b(true, true);
    ControleurBarreMenus& c = *b.controleur;
    c.ouvrir();
    // No icon geometry here: the panel opens 6 points under the clicked point, the
    // screen's corner, and its window must leave that point to what lies beneath.
    PanneauMenu* p = c.panneau();
    ASSERT_TRUE(p && p->ombre());
    const QRect fenetre = p->geometry();
    // corps() is relative to the window, which also holds the shadow's margin; adding the window's
    // origin gives the visible body on the screen.
    const QRect corps = p->corps().translated(fenetre.topLeft());
    EXPECT_EQ(corps.width(), 344);
    EXPECT_GE(corps.top(), PlacementPanneau::ecart);
    // The transparent margin is still part of the window. If it covered this point, it could take
    // a click meant for the icon.
    EXPECT_FALSE(fenetre.contains(QPoint(0, 0))) << fenetre.y();
    // The shadow keeps its whole margin on the other sides.
    const QMargins entieres = p->margesOmbre();
    EXPECT_EQ(p->marges().left(), entieres.left());
    EXPECT_EQ(p->marges().bottom(), entieres.bottom());
    // Only the top margin gives way, as that is the side facing the opening point.
    EXPECT_LT(p->marges().top(), entieres.top());
    ASSERT_FALSE(b.corps.empty());
    // The last announcement must carry the margins actually used, the shortened top included, and
    // the body's size without the shadow.
    EXPECT_EQ(b.corps.back(), std::make_pair(p->marges(), corps.size()));
}

TEST(ControleurBarreMenus, EscapeClosesAndReportsOnce) {
    Banc b;
    b.controleur->ouvrir();
    // The key goes to the panel itself. A count of one shows that the key and the hiding it causes
    // are not reported separately.
    QTest::keyClick(b.controleur->panneau(), Qt::Key_Escape);
    EXPECT_FALSE(b.controleur->ouvert());
    EXPECT_EQ(b.fermes, 1);
}

TEST(ControleurBarreMenus, AClickElsewhereInTheProgramClosesAndStillReachesItsTarget) {
    Banc b;
    QWidget autre;
    autre.resize(100, 100);
    autre.show();
    int clics = 0;
    // Counts presses as they arrive at the other window and returns false, so it observes without
    // consuming them.
    struct Compteur : QObject {
        int& n;
        explicit Compteur(int& n) : n(n) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++n;
            return false;
        }
    } compteur(clics);
    autre.installEventFilter(&compteur);
    b.controleur->ouvrir();
    QWidget* dedans = b.controleur->vue();
    // A click inside the view comes first: the watch over the program's clicks must tell the
    // panel's own widgets from the others.
    QTest::mouseClick(dedans, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b.controleur->ouvert());
    QTest::mouseClick(&autre, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(b.controleur->ouvert());
    EXPECT_EQ(b.fermes, 1);
    // Closing must not swallow the press, or the person would have to click twice.
    EXPECT_EQ(clics, 1);
}

TEST(ControleurBarreMenus, FocusLossClosesExceptWhileItsMoreMenuIsOpenAndGuardsTheIconClick) {
    Banc b;
    ControleurBarreMenus& c = *b.controleur;
    c.ouvrir();
    // The More menu open: its pop-up holds the focus, the panel stays.
    auto* menu = static_cast<MenuAucunAppareil*>(c.vue()->menu());
    BoutonMenuPlus* plus = menu->enTete()->boutonPlus();
    plus->ouvrir();
    ASSERT_NE(plus->menuOuvert(), nullptr);
    // Emits the signal by hand, since real focus changes depend on the window system running the
    // test.
    emit c.panneau()->desactive();
    EXPECT_TRUE(c.ouvert());
    plus->menuOuvert()->close();
    emit c.panneau()->desactive();
    EXPECT_FALSE(c.ouvert());
    EXPECT_EQ(b.fermes, 1);
    // The click on the icon that took the focus arrives at once: it does not reopen.
    b.maintenant += std::chrono::milliseconds(50);
    // Without the guard, one click on the icon would close the panel by taking its focus and then
    // reopen it. 50 ms after the loss the toggle is ignored; 2 s later it counts.
    c.basculer();
    EXPECT_FALSE(c.ouvert());
    // A later click does.
    b.maintenant += std::chrono::seconds(2);
    c.basculer();
    EXPECT_TRUE(c.ouvert());
    EXPECT_EQ(b.ouverts, 2);
}

TEST(ControleurBarreMenus, MoreMenuFollowsTheModelAndSettingsClosesThePanelFirst) {
    Banc b;
    ControleurBarreMenus& c = *b.controleur;
    // Builds a new menu on each call and writes separators as "-", so the same function shows the
    // list before and after the model changes.
    auto titres = [&] {
        std::vector<std::string> t;
        const auto menu = c.fabriquerMenuPlus();
        for (QAction* a : menu->actions()) t.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return t;
    };
    EXPECT_EQ(titres(), (std::vector<std::string>{"Settings\u2026", "Help", "-", "Quit"}));
    b.presentation->setMiseAJourDisponible(true);
    EXPECT_EQ(titres(),
              (std::vector<std::string>{"Settings\u2026", "Help", "-", "Update available\u2026", "-", "Quit"}));
    c.ouvrir();
    bool fermeAvant = false;
    auto menu = c.fabriquerMenuPlus();
    // Starts from the current actions and replaces only the closing one, so the others stay
    // connected; from here b.fermes no longer counts.
    ActionsMac a = b.presentation->actions();
    // Runs at the moment of closing: if the settings had been opened before, reglages would
    // already be 1 and the flag would stay false.
    a.menuFerme = [&] { fermeAvant = b.reglages == 0; };
    b.presentation->setActions(a);
    menu->actions().front()->trigger();
    EXPECT_TRUE(fermeAvant);
    EXPECT_EQ(b.reglages, 1);
    EXPECT_FALSE(c.ouvert());
    // The panel is closed by now, but this menu belongs to the test and its entries still work.
    menu->actions().back()->trigger();
    EXPECT_EQ(b.quitter, 1);
}

TEST(ControleurBarreMenus, ThePanelFollowsItsContentsHeight) {
    Banc b;
    ControleurBarreMenus& c = *b.controleur;
    c.ouvrir();
    const int avant = c.panneau()->height();
    // One device to list makes the content taller than the empty state measured just before.
    b.presentation->setEtatMenu(EtatMenu::aucunAppareil({AppareilPresente{"a", "A", TypeAppareil::ipad}}));
    b.main.drain();
    essai::disposer();
    QCoreApplication::processEvents(); // the re-placement is queued after the view's update
    EXPECT_GT(c.panneau()->height(), avant);
    EXPECT_EQ(c.panneau()->height(), c.vue()->hauteurIdeale());
}

TEST(ControleurBarreMenus, ALongNameCannotPushThePanelOffItsScreen) {
    Banc b;
    // 4000 wide letters wrap over enough lines to make the content taller than the screen. The
    // check on the ideal height below confirms it, since otherwise the containment check would
    // prove nothing.
    b.presentation->setAppareilEnAttente(AppareilPresente{"x", std::string(4000, 'W'), TypeAppareil::ipad});
    b.presentation->setAutorisationEcranRetiree(true);
    b.main.drain();
    ControleurBarreMenus& c = *b.controleur;
    c.ouvrir();
    essai::disposer();
    const QRect cadre = c.placer();
    const QRect ecran = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GT(c.vue()->hauteurIdeale(), ecran.height());
    EXPECT_TRUE(ecran.contains(cadre)) << cadre.y() << "+" << cadre.height() << " in " << ecran.height();
    // placer() returns the frame it computes and must also have applied it to the window.
    EXPECT_EQ(c.panneau()->geometry(), cadre);
}

TEST(ControleurBarreMenus, TheIconFollowsTheSign) {
    Banc b;
    ASSERT_NE(b.controleur->item(), nullptr);
    auto image = [&] { return b.controleur->item()->icon().pixmap(QSize(22, 22)).toImage(); };
    const QImage repos = image();
    // Two images of different formats never compare equal in Qt, so the expected one is converted
    // to the format of the icon's pixmap.
    EXPECT_EQ(repos, ImagesSigne::teinter(*ImagesSigne::gabarit(u"signe-repos-template", 22), Qt::white)
                         .convertToFormat(repos.format()));
    b.presentation->setEtatMenu(EtatMenu::session(AppareilEnSession{AppareilPresente{"a", "A", TypeAppareil::ipad}}));
    b.main.drain();
    const QImage session = image();
    EXPECT_NE(session, repos);
    // The session is still set: the failure sign has to win over it, not merely replace the idle
    // one.
    b.presentation->setAffichageEnEchec(true);
    b.main.drain();
    EXPECT_NE(image(), session);
    EXPECT_EQ(image(), ImagesSigne::teinter(*ImagesSigne::gabarit(u"signe-probleme-template", 22), Qt::white)
                           .convertToFormat(repos.format()));
}

TEST(ControleurBarreMenus, StatusLineOnceASecondAfterInstalling) {
    Banc b;
    ASSERT_EQ(b.differes.size(), 1u);
    EXPECT_EQ(b.differes[0].first, 1000);
    // Runs the deferred work by hand in place of the one-second wait.
    b.differes[0].second();
    ASSERT_EQ(b.journalSysteme.size(), 1u);
    const std::string& l = b.journalSysteme[0];
    // rfind from position 0 compares only the beginning of the line. The value after "visible" is
    // left out of both checks, because it depends on the desktop running the test.
    EXPECT_EQ(l.rfind("élément de barre des menus : visible ", 0), 0u) << l;
    EXPECT_NE(l.find(", signe repos, image true, menu H1"), std::string::npos) << l;
}

TEST(ControleurBarreMenus, WithoutATrayThePanelIsAnOrdinaryWindowAndSaysSoOnce) {
    // With no tray the only way in is the panel itself, so installing opens it at once and reports
    // an opening without any click.
    Banc b(false);
    ControleurBarreMenus& c = *b.controleur;
    EXPECT_TRUE(c.sansZone());
    EXPECT_EQ(c.item(), nullptr);
    ASSERT_EQ(b.journal.size(), 1u);
    EXPECT_EQ(b.journal[0],
              "interface : pas de zone de notification sur ce bureau, le panneau s\u2019ouvre comme une fen\u00eatre");
    ASSERT_NE(c.panneau(), nullptr);
    EXPECT_TRUE(c.panneau()->isVisible());
    EXPECT_EQ(c.panneau()->genre(), PanneauMenu::Genre::fenetre);
    // A framed window gives the person something to move and close, which the floating panel under
    // an icon does not have.
    EXPECT_FALSE(c.panneau()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(b.ouverts, 1);
    // Quit stays reachable through its More menu.
    auto menu = c.fabriquerMenuPlus();
    menu->actions().back()->trigger();
    EXPECT_EQ(b.quitter, 1);
    // Closing the window keeps it in the task bar, reported as a closing.
    // The person's close button: the window stays in the task bar, reported as a closing.
    QCloseEvent parLaPersonne;
    // Qt marks events from the window system as spontaneous, and this mark is what separates the
    // person's close button from a close() made by the program.
    QSpontaneKeyEvent::setSpontaneous(&parLaPersonne);
    qApp->notify(c.panneau(), &parLaPersonne); // sendEvent would clear the flag
    // Refusing the event keeps the window alive; the controller still reports itself closed and
    // counts one closing.
    EXPECT_FALSE(parLaPersonne.isAccepted());
    EXPECT_FALSE(c.ouvert());
    EXPECT_EQ(b.fermes, 1);
    EXPECT_TRUE(b.journal.size() == 1u);
    // Quitting closes every window: this one does not stand in the way.
    EXPECT_TRUE(c.panneau()->close());
}

// Counts the layout requests the panel's widgets are sent.
struct CompteurPasses : QObject {
    // The filter sits on the whole application and sees every widget's events, so only those under
    // this window are counted.
    QWidget* fenetre = nullptr;
    long passes = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest)
            if (auto* w = qobject_cast<QWidget*>(o); w && w->window() == fenetre) ++passes;
        // Never consumes an event: the layout must run as it would without the counter.
        return false;
    }
    // Runs what is posted, one round at a time, as the event loop would.
    void tourner(int tours) {
        for (int i = 0; i < tours; ++i) QCoreApplication::sendPostedEvents();
    }
};

TEST(ControleurBarreMenus, TheWindowWithoutATraySettlesWithItsScrollBarBesideTheContent) {
    struct Cas {
        const char* quoi;
        // Rows of devices to plug in again. None fits without a bar, while 40 exceed the screen's
        // height.
        int lignes;
        bool barre;
    };
    for (const Cas& c : {Cas{"short: no bar", 0, false}, Cas{"taller than the screen: a bar", 40, true}}) {
        SCOPED_TRACE(c.quoi);
        Banc b(false);
        std::vector<AppareilPresente> aRebrancher;
        for (int i = 0; i < c.lignes; ++i)
            aRebrancher.push_back({"id" + std::to_string(i), "Screen " + std::to_string(i), TypeAppareil::ipad});
        b.presentation->setARebrancher(aRebrancher);
        b.main.drain();
        CompteurPasses compteur;
        // Set before the filter is installed, so that the first request counted already belongs to
        // the right window.
        compteur.fenetre = b.controleur->panneau();
        ASSERT_TRUE(compteur.fenetre);
        qApp->installEventFilter(&compteur);
        b.controleur->placer();
        compteur.tourner(20);
        // Twenty rounds are allowed for settling. The fifty that follow must add no request, so a
        // bar and a content height that kept changing each other would show up here.
        const long apres = compteur.passes;
        compteur.tourner(50);
        qApp->removeEventFilter(&compteur);
        EXPECT_EQ(compteur.passes, apres) << "the layout keeps running";
        // The content keeps its width either way; a bar takes its own beside it.
        auto* defilement = b.controleur->panneau()->findChild<QScrollArea*>();
        ASSERT_TRUE(defilement);
        const int barre = defilement->verticalScrollBar()->sizeHint().width();
        EXPECT_EQ(b.controleur->vue()->width(), VueMenu::largeur);
        // The window grows by the bar's width instead of taking it from the content, so the rows
        // wrap the same way with or without it.
        EXPECT_EQ(b.controleur->panneau()->width(), VueMenu::largeur + (c.barre ? barre : 0));
        // The policy is fixed on or off and not left to "as needed", so the bar's presence is
        // decided once by the placement.
        EXPECT_EQ(defilement->verticalScrollBarPolicy(), c.barre ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
}

TEST(ControleurBarreMenus, ATrayThatComesLaterTakesThePanelUnderItsIcon) {
    Banc b(false);
    ControleurBarreMenus& c = *b.controleur;
    ASSERT_TRUE(c.ouvert());
    // A check that finds no change must leave the window open and write nothing; the count of two
    // journal lines below depends on it.
    c.verifierZone(); // still none
    EXPECT_TRUE(c.sansZone());
    b.zone = true;
    c.verifierZone();
    EXPECT_FALSE(c.sansZone());
    ASSERT_NE(c.item(), nullptr);
    // The switch closes the window, reported like any closing, and does not reopen the panel: the
    // next opening waits for the person.
    EXPECT_FALSE(c.ouvert());
    EXPECT_EQ(b.fermes, 1);
    ASSERT_EQ(b.journal.size(), 2u);
    EXPECT_EQ(b.journal[1], "interface : une zone de notification est là, le panneau s’ouvre sous son icône");
    c.basculer();
    ASSERT_TRUE(c.ouvert());
    // The same call that showed a framed window now gives the frameless panel.
    EXPECT_EQ(c.panneau()->genre(), PanneauMenu::Genre::flottant);
    EXPECT_TRUE(c.panneau()->windowFlags() & Qt::FramelessWindowHint);
}

TEST(TexteVersion, ShortVersionAndBuildOrQuestionMarks) {
    struct Cas {
        PlistDictionary info;
        std::string attendu;
    };
    // Each half is replaced on its own when its key is missing. A number or a boolean under the
    // key counts as missing too, so 3 and true give "? (?)", not "3 (1)".
    const Cas cas[] = {
        {{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "40"}}, "2.1 (40)"},
        {{{"CFBundleShortVersionString", "2.1"}}, "2.1 (?)"},
        {{{"CFBundleVersion", "40"}}, "? (40)"},
        {{{"CFBundleShortVersionString", 3}, {"CFBundleVersion", true}}, "? (?)"},
        {{}, "? (?)"},
    };
    for (const Cas& c : cas) EXPECT_EQ(texteVersion(BundleInfo(c.info)), c.attendu);
}

// A log that is no MeasurementLog: what reaches it was handed to the desktop.
struct RecordingLog final : LineLog {
    std::vector<std::string> lines;
    void write(const std::string& line) override { lines.push_back(line); }
};

TEST(ControleurBarreMenus, TheRealDesktopWritesToTheLogItIsGiven) {
    // Collects what goes to the process-wide log while it is alive, so it has to exist before the
    // first write.
    MeasurementLog::LogCapture capture;
    RecordingLog own;
    ControleurBarreMenus::Bureau b = ControleurBarreMenus::bureauReel({}, own);
    b.journal("interface : une ligne");
    // Nothing is opened for this address here; the request leaves one line that names it.
    b.ouvrirAdresse("x-apple.systempreferences:login");
    EXPECT_EQ(own.lines, (std::vector<std::string>{"interface : une ligne",
                                                   "interface : réglages du système demandés "
                                                   "(x-apple.systempreferences:login), rien à ouvrir sur ce bureau"}));
    EXPECT_TRUE(capture.lines().empty()) << "no line went to the process's engine log";
}

TEST(InterfaceMac, StartingWritesTheVersionAndInstallsTheTray) {
    auto presentation = std::make_shared<PresentationMac>();
    RunLoopExecutor main;
    ControleurBarreMenus::Bureau b = ControleurBarreMenus::bureauReel({}, test::journal());
    // Replaces the real desktop's answer, so the icon is created even where the test machine has
    // no tray.
    b.zoneDisponible = [] { return true; };
    // Drops the deferred status line, which would otherwise come due after this test has ended.
    b.differer = [](int, std::function<void()>) {};
    InterfaceMac interface(presentation, main, b);
    interface.demarrer();
    main.drain();
    EXPECT_EQ(presentation->reglages().version(), texteVersion());
    // Holds whether or not the test program carries version keys, since the question-mark form has
    // the same parenthesis.
    EXPECT_NE(texteVersion().find(" ("), std::string::npos);
    ASSERT_NE(interface.barreDesMenus().item(), nullptr);
    EXPECT_EQ(interface.barreDesMenus().item()->toolTip(), QStringLiteral("Kestrion"));
    EXPECT_FALSE(interface.barreDesMenus().item()->icon().isNull());
}

} // namespace
namespace {

TEST(ControleurBarreMenus, TheBackdropShowsBehindTheContent) {
    Banc b;
    b.controleur->ouvrir();
    essai::disposer();
    QImage img(b.controleur->panneau()->size(), QImage::Format_ARGB32_Premultiplied);
    // Clears the image first, so that any alpha found later was painted by the panel.
    img.fill(Qt::transparent);
    b.controleur->panneau()->render(&img);
    // Inside: the light material; the corner, outside the radius-28 shape, stays clear.
    EXPECT_GT(qAlpha(img.pixel(172, img.height() - 6)), 230);
    // x 172 is the middle of the 344 width and the row is 6 from the bottom, away from the rounded
    // corners.
    EXPECT_GT(qRed(img.pixel(172, img.height() - 6)), 230);
    // The corner's arc is centred at (28, 28); (1, 1) is about 38 away from it, well beyond the
    // radius.
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    essai::garder(img, "panneau-fenetre-hors-ecran");
}

} // namespace
