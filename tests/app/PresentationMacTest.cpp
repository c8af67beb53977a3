/*
 * Checks the model behind the menu and the installation window: what it derives from its stored
 * properties, and which writes wake an observer. Setters store the inputs, while signe,
 * menuAffiche and etapeAffichee give what shows from several of them together. Notified counts the
 * notifications for whatever its closure reads and goes on counting after the first, so it has to
 * exist before the write being measured. The last test covers the plain conversions between
 * values, labels, stored names and codes.
 */
#include "Kestrion/app/PresentationMac.h"

#include "app/support/Notified.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

using Cas = EtapeInstallation::Cas;

// Two calls without arguments give equal values, which the same-value writes below rely on;
// ipad("B") is another device with the same name.
AppareilPresente ipad(std::string id = "A1", std::string nom = "iPad de Léa") {
    return {std::move(id), std::move(nom), TypeAppareil::ipad};
}

EtatMenu sessionMenu() {
    return EtatMenu::session(
        AppareilEnSession{ipad(), LienAppareil::cable, ModeAffichage::extend, TailleAffichage::standard, false});
}

TEST(PresentationMac, AFreshModelShowsTheNoDeviceMenuAtRestAndItsActionsDoNothing) {
    PresentationMac model;
    EXPECT_EQ(model.signe(), Signe::repos);
    EXPECT_FALSE(model.etapeAffichee());
    ASSERT_EQ(model.menuAffiche().cas(), EtatMenu::Cas::aucunAppareil);
    EXPECT_TRUE(model.menuAffiche().siAucunAppareil()->surCeWiFi.empty());
    EXPECT_FALSE(model.appareilRelie());
    EXPECT_FALSE(model.ligneWiFi());
    EXPECT_FALSE(model.miseAJourDisponible());
    EXPECT_FALSE(model.ipadSurMac());
    EXPECT_FALSE(model.ecranPourAutreMac());

    // The switches that start on are joined with and, those that start off with or, so one wrong
    // default is enough to fail either check.
    const Fonctions& f = model.fonctions();
    EXPECT_TRUE(f.pencil && f.aide && f.ouvrirAuDemarrage);
    EXPECT_FALSE(f.macSound || f.headlessMac || f.macAsDisplay || f.sharedInput || f.prioriteImage ||
                 f.connecterAuBranchement || f.wifi || f.rapport);

    // Registered ahead of the calls below, so that a default action writing to one of these four
    // properties would be counted.
    Notified anything([&] {
        (void)model.etatMenu();
        (void)model.etapeInstallation();
        (void)model.appareilRelie();
        (void)model.actions();
    });
    // No action has been installed yet, so these calls reach the defaults, which have to be
    // callable and leave the model as it was.
    const ActionsMac& a = model.actions();
    a.deconnecter(ipad());
    a.changerMode(ipad(), ModeAffichage::mirror);
    a.changerTaille(ipad(), TailleAffichage::larger);
    a.changerSon(ipad(), true);
    a.autoriserWiFi(ipad());
    a.menuFerme();
    a.mettreAJour();
    a.menuOuvert();
    a.aide();
    a.autorisationEcranDemandee();
    a.quitterEtRouvrir();
    a.plusTard();
    a.installationTerminee();
    a.installationFermee(EtapeInstallation::autoriserEcran());
    a.verifierMisesAJour();
    a.oublier(ipad());
    a.envoyerRapport();
    a.arreterEcranPourAutreMac();
    a.arreterIPadSurMac();
    EXPECT_EQ(anything.count(), 0);
    EXPECT_EQ(model.signe(), Signe::repos);
}

TEST(PresentationMac, TheSignFollowsWithdrawalFailureAndMenu) {
    struct Case {
        const char* what;
        bool retiree;
        bool echec;
        EtatMenu menu;
        Signe signe;
    };
    // EtatMenu::plusieurs({}) lists no device and still gives session: the sign goes by the menu's
    // case, not by the number of devices in it. The last two rows show that a failed display or a
    // withdrawal takes precedence over the sign the menu would give.
    const Case cases[] = {
        {"no device", false, false, EtatMenu::aucunAppareil(), Signe::repos},
        {"a session", false, false, sessionMenu(), Signe::session},
        {"several", false, false, EtatMenu::plusieurs({}), Signe::session},
        {"the problem menu", false, false, EtatMenu::probleme(ipad()), Signe::probleme},
        {"a failed display in session", false, true, sessionMenu(), Signe::probleme},
        {"recording withdrawn", true, false, EtatMenu::aucunAppareil(), Signe::probleme},
    };
    for (const auto& c : cases) {
        PresentationMac model;
        model.setEtatMenu(c.menu);
        model.setAutorisationEcranRetiree(c.retiree);
        model.setAffichageEnEchec(c.echec);
        EXPECT_EQ(model.signe(), c.signe) << c.what;
    }

    // The failure flag covers the menu's sign without replacing the menu: once it is cleared,
    // session shows again with no new setEtatMenu.
    PresentationMac model;
    model.setEtatMenu(sessionMenu());
    model.setAffichageEnEchec(true);
    EXPECT_EQ(model.signe(), Signe::probleme);
    model.setAffichageEnEchec(false);
    EXPECT_EQ(model.signe(), Signe::session);
}

// One model goes through a whole withdrawal: flag raised, device waiting, window closed,
// permission back, flag raised again. Each block starts from the state the previous one left, so
// their order matters.
TEST(PresentationMac, AWithdrawalShowsItsStepUntilItsWindowIsClosedAndAgainAfterwards) {
    PresentationMac model;
    model.setAutorisationEcranRetiree(true);
    EXPECT_EQ(model.menuAffiche().cas(), EtatMenu::Cas::aucunAppareil) << "no device waits";
    EXPECT_EQ(model.signe(), Signe::probleme);
    ASSERT_TRUE(model.etapeAffichee());
    EXPECT_EQ(model.etapeAffichee()->cas, Cas::ecranRetire);

    // The menu needs both the withdrawal and a waiting device to show probleme. The withdrawal
    // alone left it at aucunAppareil above, and it goes back there below when the withdrawal ends,
    // although the test never clears the device.
    model.setAppareilEnAttente(ipad());
    ASSERT_EQ(model.menuAffiche().cas(), EtatMenu::Cas::probleme);
    EXPECT_EQ(model.menuAffiche().siProbleme()->appareilEnAttente, ipad());

    // Closing the window hides ecranRetire and lets the stored installation step through: none at
    // first, then toucher once it is set.
    model.setFenetrePanneFermee(true);
    EXPECT_FALSE(model.etapeAffichee()) << "the step underneath, none here";
    model.setEtapeInstallation(EtapeInstallation::toucher());
    ASSERT_TRUE(model.etapeAffichee());
    EXPECT_EQ(model.etapeAffichee()->cas, Cas::toucher);

    // The end of a withdrawal also resets the closed flag. If it stayed true, the next withdrawal
    // would start with its step already hidden.
    Notified closed([&] { (void)model.fenetrePanneFermee(); });
    model.setAutorisationEcranRetiree(false);
    EXPECT_FALSE(model.fenetrePanneFermee());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(model.menuAffiche().cas(), EtatMenu::Cas::aucunAppareil) << "the waiting screen no longer shows";

    model.setAutorisationEcranRetiree(false);
    EXPECT_EQ(closed.count(), 1) << "already false: not notified again";

    model.setAutorisationEcranRetiree(true);
    ASSERT_TRUE(model.etapeAffichee());
    EXPECT_EQ(model.etapeAffichee()->cas, Cas::ecranRetire) << "a new withdrawal shows the step again";
}

TEST(PresentationMac, DerivedValuesRegisterOnlyWhatDecidedThem) {
    PresentationMac model;
    // Set before signe is tracked, so that the sign is decided by this flag alone. The failure
    // flag and the menu are then not registered, and writing them wakes nobody; clearing the
    // withdrawal does.
    model.setAutorisationEcranRetiree(true);
    Notified signe([&] { (void)model.signe(); });
    model.setAffichageEnEchec(true);
    model.setEtatMenu(sessionMenu());
    EXPECT_EQ(signe.count(), 0) << "the withdrawal alone decided the sign";
    model.setAutorisationEcranRetiree(false);
    EXPECT_EQ(signe.count(), 1);

    // With no withdrawal left, etapeAffichee depends on the stored step and not on the window
    // flag. Writing nullopt over nullopt still counts, because etapeInstallation notifies on every
    // write.
    Notified etape([&] { (void)model.etapeAffichee(); });
    model.setFenetrePanneFermee(true);
    EXPECT_EQ(etape.count(), 0) << "without a withdrawal the window flag is not consulted";
    model.setEtapeInstallation(std::nullopt);
    EXPECT_EQ(etape.count(), 1);
}

// Properties fall into two kinds: those that compare before notifying, and etatMenu,
// etapeInstallation, fonctions and actions, which notify even for an equal value.
TEST(PresentationMac, NotificationRuleOfEachProperty) {
    PresentationMac model;
    struct Case {
        const char* what;
        std::function<void()> read;
        std::function<void()> writeSame;
        bool notifies;
    };
    // These four get a value first, so their rows compare a real device, case or name rather than
    // two empty values.
    model.setARebrancher({ipad()});
    model.setAppareilRelie(ipad());
    model.setLigneWiFi(LigneWiFi::enCours);
    model.setIpadSurMac(PresentationMac::IPadSurMac{"x"});
    const Case cases[] = {
        {"aRebrancher, same list", [&] { (void)model.aRebrancher(); }, [&] { model.setARebrancher({ipad()}); }, false},
        {"vusSansAutorisation, same list", [&] { (void)model.vusSansAutorisation(); },
         [&] { model.setVusSansAutorisation({}); }, false},
        {"appareilRelie, same screen", [&] { (void)model.appareilRelie(); }, [&] { model.setAppareilRelie(ipad()); },
         false},
        {"appareilEnAttente, none again", [&] { (void)model.appareilEnAttente(); },
         [&] { model.setAppareilEnAttente(std::nullopt); }, false},
        {"ligneWiFi, same case", [&] { (void)model.ligneWiFi(); }, [&] { model.setLigneWiFi(LigneWiFi::enCours); },
         false},
        {"ipadSurMac, same name", [&] { (void)model.ipadSurMac(); },
         [&] { model.setIpadSurMac(PresentationMac::IPadSurMac{"x"}); }, false},
        {"a Bool, same value", [&] { (void)model.miseAJourDisponible(); }, [&] { model.setMiseAJourDisponible(false); },
         false},
        {"etatMenu, equal menu", [&] { (void)model.etatMenu(); }, [&] { model.setEtatMenu(EtatMenu::aucunAppareil()); },
         true},
        {"etapeInstallation, none again", [&] { (void)model.etapeInstallation(); },
         [&] { model.setEtapeInstallation(std::nullopt); }, true},
        {"fonctions, same switches", [&] { (void)model.fonctions(); },
         [&] { model.setFonctions(Fonctions::deCeProgramme()); }, true},
        {"actions", [&] { (void)model.actions(); }, [&] { model.setActions(model.actions()); }, true},
    };
    // The rows share one model; as a row writes back an equal value, it leaves nothing behind for
    // the next one.
    for (const auto& c : cases) {
        // Where a notification is expected, a second one fails the row just as silence does.
        Notified n(c.read);
        c.writeSame();
        EXPECT_EQ(n.count() == 1, c.notifies) << c.what;
    }

    Notified relie([&] { (void)model.appareilRelie(); });
    // Same id and name as ipad(), with only the type changed.
    model.setAppareilRelie(AppareilPresente{"A1", "iPad de Léa", TypeAppareil::iphone});
    EXPECT_EQ(relie.count(), 1) << "another type is another screen";
    Notified liste([&] { (void)model.aRebrancher(); });
    // The first write takes the list from one device to two and the second only swaps them; each
    // notifies, which makes 2.
    model.setARebrancher({ipad("B"), ipad()});
    model.setARebrancher({ipad(), ipad("B")});
    EXPECT_EQ(liste.count(), 2) << "lists compare in order";
}

// Both observers watch the same model, so the unchanged count after each write shows that
// registration is per property and not per model.
TEST(PresentationMac, AWriteNotifiesOnlyThatPropertysReaders) {
    PresentationMac model;
    Notified menu([&] { (void)model.etatMenu(); });
    Notified relie([&] { (void)model.appareilRelie(); });
    model.setAppareilRelie(ipad());
    EXPECT_EQ(menu.count(), 0);
    EXPECT_EQ(relie.count(), 1);
    model.setEtatMenu(sessionMenu());
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(relie.count(), 1);
}

TEST(InterfaceValues, SignsSizesAndCodes) {
    struct SigneCase {
        const char* text;
        std::optional<Signe> signe;
    };
    // The match is exact: a capital letter or an accent gives nullopt rather than the nearest
    // sign.
    const SigneCase signes[] = {
        {"repos", Signe::repos}, {"session", Signe::session}, {"probleme", Signe::probleme},
        {"Repos", std::nullopt}, {"", std::nullopt},          {"problème", std::nullopt},
    };
    for (const auto& c : signes) EXPECT_EQ(signeDepuisTexte(c.text), c.signe) << c.text;
    EXPECT_EQ(nomImage(Signe::probleme), "signe-probleme-template");

    struct TailleCase {
        TailleAffichage taille;
        const char* libelle;
        const char* stocke;
    };
    // Each size has a label for people and a separate name for storage. They differ most for
    // standard, which is shown as "Default".
    const TailleCase tailles[] = {
        {TailleAffichage::moreSpace, "More space", "moreSpace"},
        {TailleAffichage::standard, "Default", "standard"},
        {TailleAffichage::larger, "Larger", "larger"},
    };
    // The index also ties the rows to toutesLesTailles, so the order of the sizes is checked along
    // with their texts.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(toutesLesTailles[i], tailles[i].taille);
        EXPECT_EQ(libelle(tailles[i].taille), tailles[i].libelle);
        EXPECT_EQ(nomStocke(tailles[i].taille), tailles[i].stocke);
        EXPECT_EQ(tailleDepuisNomStocke(tailles[i].stocke), tailles[i].taille);
    }
    // A label is not accepted as a stored name, so a text taken from the interface cannot be read
    // back as a size.
    EXPECT_FALSE(tailleDepuisNomStocke("Default"));

    EXPECT_EQ(typeAppareil(DeviceType::iphone), TypeAppareil::iphone);
    // A Mac and a missing type both fall back to ipad.
    EXPECT_EQ(typeAppareil(DeviceType::mac), TypeAppareil::ipad);
    EXPECT_EQ(typeAppareil(std::nullopt), TypeAppareil::ipad);

    // An absent step has a code of its own. The bridge's log lines name steps by the same codes,
    // as in « fermée à l'étape G3 ».
    EXPECT_EQ(code(std::optional<EtapeInstallation>{}), "aucune");
    EXPECT_EQ(code(EtapeInstallation::autoriserEcran().cas), "G2");
    EXPECT_EQ(code(EtapeInstallation::relancer().cas), "G3");
    EXPECT_EQ(code(EtapeInstallation::toucher().cas), "G4");
    EXPECT_EQ(code(EtapeInstallation::pret(EtapeInstallation::LienPrevu::wifi).cas), "G5");
    EXPECT_EQ(code(EtapeInstallation::ecranRetire().cas), "G6");
    EXPECT_EQ(code(EtatMenu::Cas::aucunAppareil), "H1");
    EXPECT_EQ(code(EtatMenu::Cas::session), "H2");
    EXPECT_EQ(code(EtatMenu::Cas::plusieurs), "H3");
    EXPECT_EQ(code(EtatMenu::Cas::probleme), "H5");
}

} // namespace
} // namespace kestrion::test
