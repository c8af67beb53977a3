#include "Kestrion/interface/updates/FenetreMiseAJour.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kestrion {
namespace {

using Bouton = ContenuFenetreMiseAJour::Bouton;

// The tag and the bare ampersand in the notes would come out changed if they were parsed as HTML.
// The first two values appear in the messages together, as "1.1 (110)".
UpdateItem item() { return UpdateItem{"1.1", "110", "https://127.0.0.1/a", 5, "s", "<b>Faster</b> & better"}; }

// Flattens the buttons in their stored order and marks the default one with "*", so a single
// vector comparison covers order, labels and default: Later followed by a default Install gives
// {"Later", "Install*"}.
std::vector<std::string> textes(const ContenuFenetreMiseAJour& c) {
    std::vector<std::string> out;
    for (const auto& b : c.boutons) out.push_back(b.texte + (b.parDefaut ? "*" : ""));
    return out;
}

TEST(ContenuFenetreMiseAJour, EachStageShowsItsTextsAndButtons) {
    UserUpdateState nouvelle;
    UserUpdateState paquet;
    paquet.packageManaged = true;
    UserUpdateState prete;
    prete.stage = UserUpdateState::Stage::readyToInstall;
    struct Case {
        const char* what;
        ContenuFenetreMiseAJour contenu;
        std::string message;
        std::string detail;
        std::vector<std::string> boutons;
    };
    const std::vector<Case> cases = {
        {"found",
         ContenuFenetreMiseAJour::trouvee(item(), nouvelle),
         "A new version of Kestrion is available.",
         "Kestrion 1.1 (110) is available. It is downloaded now and installed when you quit Kestrion.",
         {"Skip This Version", "Later", "Install*"}},
        {"package manager",
         ContenuFenetreMiseAJour::trouvee(item(), paquet),
         "A new version of Kestrion is available.",
         "Kestrion 1.1 (110) is available. This copy of Kestrion is updated by your system\u2019s package manager: "
         "install the update from there.",
         {"Skip This Version", "OK*"}},
        {"already downloaded",
         ContenuFenetreMiseAJour::trouvee(item(), prete),
         "A new version of Kestrion is available.",
         "Kestrion 1.1 (110) is downloaded and will be installed when you quit Kestrion.",
         {"Skip This Version", "Later", "Install*"}},
        {"downloading",
         ContenuFenetreMiseAJour::telechargement(item()),
         "Downloading Kestrion 1.1 (110)\u2026",
         "The update is checked before it is unpacked.",
         {"Hide*"}},
        {"ready",
         ContenuFenetreMiseAJour::prete(item()),
         "Kestrion 1.1 (110) is ready.",
         "It will be installed when you quit Kestrion.",
         {"OK*"}},
        {"up to date",
         ContenuFenetreMiseAJour::aJour("100"),
         "Kestrion is up to date.",
         "Version 100 is the newest version available.",
         {"OK*"}},
        {"error",
         ContenuFenetreMiseAJour::erreur(makeUpdateError(UpdateErrorCode::signatureInvalid, "Bad <i>sig</i>.")),
         "The update did not complete.",
         "Bad <i>sig</i>.",
         {"OK*"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.contenu.titre, "Software Update") << c.what;
        EXPECT_EQ(c.contenu.message, c.message) << c.what;
        EXPECT_EQ(c.contenu.detail, c.detail) << c.what;
        EXPECT_EQ(textes(c.contenu), c.boutons) << c.what;
    }
}

class FenetreMiseAJourTest : public ::testing::Test {
protected:
    // The platform has to be chosen before QApplication is constructed, because Qt reads the
    // variable then. QApplication keeps a reference to argc and uses argv for its whole life, so
    // both are static like the application itself.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }
};

// Each role gets a new window, since a window gives one answer per showing. A click must hide the
// window and report its own choice; closing without a click reports later.
TEST_F(FenetreMiseAJourTest, ButtonsAnswerOnceAndClosingMeansLater) {
    struct Case {
        Bouton role;
        UpdateChoice choix;
    };
    for (const Case& c : {Case{Bouton::installer, UpdateChoice::install}, Case{Bouton::ignorer, UpdateChoice::skip},
                          Case{Bouton::plusTard, UpdateChoice::later}}) {
        FenetreMiseAJour fenetre;
        std::vector<UpdateChoice> choix;
        fenetre.showUpdateFound(item(), {}, [&](UpdateChoice x) { choix.push_back(x); });
        EXPECT_TRUE(fenetre.isVisible());
        // Stops the test here if the button is missing, as the next line dereferences the pointer.
        ASSERT_NE(fenetre.bouton(c.role), nullptr);
        fenetre.bouton(c.role)->click();
        EXPECT_FALSE(fenetre.isVisible());
        EXPECT_EQ(choix, (std::vector<UpdateChoice>{c.choix}));
        fenetre.close(); // a second answer is not given
        EXPECT_EQ(choix.size(), 1u);
    }
    FenetreMiseAJour fenetre;
    std::vector<UpdateChoice> choix;
    fenetre.showUpdateFound(item(), {}, [&](UpdateChoice x) { choix.push_back(x); });
    fenetre.close();
    EXPECT_EQ(choix, (std::vector<UpdateChoice>{UpdateChoice::later}));
}

TEST_F(FenetreMiseAJourTest, TheUpdatersWindowIsMadeHidden) {
    auto fenetre = FenetreMiseAJour::creer();
    // The cast checks the concrete type behind the returned interface and gives access to
    // isVisible; ownership stays with fenetre.
    auto* dialogue = dynamic_cast<FenetreMiseAJour*>(fenetre.get());
    ASSERT_NE(dialogue, nullptr);
    EXPECT_FALSE(dialogue->isVisible());
    fenetre->showUpToDate("100");
    EXPECT_TRUE(dialogue->isVisible());
}

TEST_F(FenetreMiseAJourTest, APackageManagersCopyOffersNoInstall) {
    FenetreMiseAJour fenetre;
    UserUpdateState paquet;
    paquet.packageManaged = true;
    fenetre.showUpdateFound(item(), paquet, [](UpdateChoice) {});
    EXPECT_EQ(fenetre.bouton(Bouton::installer), nullptr);
    // This state has no button labelled Later, yet the plusTard role is still present under
    // another label.
    EXPECT_NE(fenetre.bouton(Bouton::plusTard), nullptr);
}

TEST_F(FenetreMiseAJourTest, TextsFromTheFeedStayPlainText) {
    FenetreMiseAJour fenetre;
    fenetre.showUpdateFound(item(), {}, [](UpdateChoice) {});
    auto* notes = fenetre.findChild<QPlainTextEdit*>();
    ASSERT_NE(notes, nullptr);
    // Had the notes been set as HTML, toPlainText would return "Faster & better" without the tags.
    EXPECT_EQ(notes->toPlainText().toStdString(), "<b>Faster</b> & better");
    // A QLabel starts with Qt::AutoText, which renders text that looks like markup as rich text,
    // so each label needs the plain format set explicitly.
    for (auto* label : fenetre.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

    fenetre.showError(makeUpdateError(UpdateErrorCode::feedInvalid, "<a href='x'>click</a> &amp;"));
    bool vu = false;
    for (auto* label : fenetre.findChildren<QLabel*>()) {
        if (label->text() == "<a href='x'>click</a> &amp;") vu = true;
    }
    EXPECT_TRUE(vu);
    // Refilled: the buttons of the earlier stage are gone.
    EXPECT_EQ(fenetre.bouton(Bouton::installer), nullptr);
    ASSERT_NE(fenetre.bouton(Bouton::fermer), nullptr);
    EXPECT_EQ(fenetre.bouton(Bouton::fermer)->text().toStdString(), "OK");
}

TEST_F(FenetreMiseAJourTest, AClickThatRefillsTheWindowIsSafe) {
    FenetreMiseAJour fenetre;
    // As the updater does: the install answer shows the download at once.
    fenetre.showUpdateFound(item(), {}, [&](UpdateChoice) { fenetre.showDownloading(item()); });
    // The callback refills the window while the clicked button is still emitting its signal;
    // deleting that button at once would destroy the sender in the middle of its own call.
    fenetre.bouton(Bouton::installer)->click();
    // No event loop runs in this test, so pending deleteLater calls are carried out here, before
    // the new buttons are looked up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(fenetre.bouton(Bouton::fermer), nullptr);
    EXPECT_TRUE(fenetre.isVisible());
    EXPECT_EQ(fenetre.contenu().message, "Downloading Kestrion 1.1 (110)\u2026");
}

} // namespace
} // namespace kestrion
