#include "Kestrion/app/MisesAJour.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/updates/FenetreMiseAJour.h"

#include "UpdateRig.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kestrion {
namespace {

using Bouton = ContenuFenetreMiseAJour::Bouton;

class Journal final : public SystemLog {
public:
    std::vector<std::string> lignes;
    void write(const std::string& l) override { lignes.push_back(l); }
    void writeError(const std::string& l) override { lignes.push_back("E " + l); }
};

class FenetreEtMisesAJour : public ::testing::Test {
protected:
    // The static application is built once and lasts until the program ends, so both tests use the
    // same one.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }
};

// The person's path through the real window: "Check for updates", Install, quit.
TEST_F(FenetreEtMisesAJour, InstallChosenInTheWindowReplacesTheProgramAtQuit) {
    testing::UpdateRig rig;
    rig.publish({});
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    auto journal = std::make_shared<Journal>();
    auto fenetre = FenetreMiseAJour::creer();
    // A borrowed pointer to the concrete window, valid as long as fenetre keeps it alive.
    auto* dialogue = dynamic_cast<FenetreMiseAJour*>(fenetre.get());
    // The main queue, the other work and the clock all come from one dispatcher. It is declared
    // earlier, as defaults is, so both outlive the service.
    auto misesAJour = std::make_shared<MisesAJour>(MisesAJour::Environnement{
        dispatcher.main(), dispatcher, defaults, dispatcher.clock(), rig.configuration(), journal, {}});
    misesAJour->setFenetre(fenetre);
    auto presentation = std::make_shared<PresentationMac>();
    misesAJour->demarrer();
    relierMisesAJour(misesAJour, presentation);

    misesAJour->verifierMaintenant();
    dispatcher.runUntilIdle();
    ASSERT_TRUE(dialogue->isVisible());
    EXPECT_EQ(dialogue->contenu().detail,
              "Kestrion 1.1 (110) is available. It is downloaded now and installed when you quit Kestrion.");
    EXPECT_TRUE(presentation->miseAJourDisponible());

    dialogue->bouton(Bouton::installer)->click();
    // No event loop is running, so widgets waiting on deleteLater() are destroyed by hand here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dispatcher.runUntilIdle();
    EXPECT_EQ(dialogue->contenu().message, "Kestrion 1.1 (110) is ready.");
    dialogue->bouton(Bouton::fermer)->click();
    EXPECT_FALSE(dialogue->isVisible());
    // Ready does not mean installed: the program stays at "v1" until installerEnQuittant()
    // replaces it.
    EXPECT_EQ(rig.installedProgram(), "v1");

    EXPECT_TRUE(misesAJour->installerEnQuittant());
    EXPECT_EQ(rig.installedProgram(), "v2");
    EXPECT_EQ(journal->lignes.back(), "installation de 1.1 (110)");
}

// Closing the window is "later": the line stays, nothing is downloaded.
TEST_F(FenetreEtMisesAJour, ClosingTheWindowKeepsTheMenuLine) {
    testing::UpdateRig rig;
    rig.publish({});
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    auto journal = std::make_shared<Journal>();
    auto fenetre = FenetreMiseAJour::creer();
    auto misesAJour = std::make_shared<MisesAJour>(MisesAJour::Environnement{
        dispatcher.main(), dispatcher, defaults, dispatcher.clock(), rig.configuration(), journal, {}});
    misesAJour->setFenetre(fenetre);
    auto presentation = std::make_shared<PresentationMac>();
    misesAJour->demarrer();
    relierMisesAJour(misesAJour, presentation);
    misesAJour->verifierMaintenant();
    dispatcher.runUntilIdle();
    dynamic_cast<FenetreMiseAJour*>(fenetre.get())->close();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(presentation->miseAJourDisponible());
    EXPECT_EQ(rig.server.requests("/archive.tar.gz"), 0);
    EXPECT_NE(
        std::find(journal->lignes.begin(), journal->lignes.end(), "choix de la personne pour 1.1 (110) : plus tard"),
        journal->lignes.end());
    EXPECT_FALSE(misesAJour->installerEnQuittant());
}

} // namespace
} // namespace kestrion
