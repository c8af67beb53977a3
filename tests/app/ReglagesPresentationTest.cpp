/*
 * Checks the settings model on its own: its starting values, when a write tells its readers, and
 * the diagnostics text. The notification test pairs a read with a write for each property: the
 * read is handed to Notified first, the write follows, and the count decides. One model serves the
 * whole table, so rows depend on what earlier rows left in it.
 */
#include "Kestrion/app/ReglagesPresentation.h"

#include "app/support/Notified.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

TEST(ReglagesPresentation, AFreshModelHoldsTheFixedStartingValues) {
    ReglagesPresentation r;
    EXPECT_TRUE(r.ouvrirAuDemarrage());
    EXPECT_TRUE(r.miseAJourAuto());
    EXPECT_TRUE(r.connecterAuBranchement());
    EXPECT_TRUE(r.trouverSurWifi());
    EXPECT_TRUE(r.sonSurIPad());
    EXPECT_TRUE(r.garderEveille());
    EXPECT_FALSE(r.demarrerAvantSession());
    EXPECT_FALSE(r.autresMacs());
    EXPECT_FALSE(r.partagerClavier());
    EXPECT_FALSE(r.identifiantCopie());
    EXPECT_EQ(r.priorite(), ReglagesPresentation::Priorite::fluidite);
    EXPECT_TRUE(r.appareilsConnus().empty());
    EXPECT_TRUE(r.jumelesWiFi().empty());
    // EXPECT_FALSE on an optional checks that it holds no value; one holding an empty text would
    // fail.
    EXPECT_FALSE(r.envoyerSonVers());
    EXPECT_FALSE(r.ecranPrincipal());
    EXPECT_FALSE(r.autreMac());
    EXPECT_FALSE(r.identifiantDiagnostic());
    EXPECT_EQ(r.version(), "");
}

TEST(ReglagesPresentation, ValuesNotifyOnDifferenceListsOnEveryWrite) {
    ReglagesPresentation r;
    r.setIdentifiantDiagnostic(IdentifiantDiagnostic{"amp", std::nullopt});
    r.setEnvoyerSonVers(std::string("Haut-parleurs"));
    struct Case {
        const char* what;
        std::function<void()> read;
        std::function<void()> write;
        bool notifies;
    };
    // Order matters within a property: the row that writes the current value has to come before
    // the one that changes it. Were garderEveille set to false first, writing true would be a real
    // change and would notify.
    const Case cases[] = {
        {"garderEveille true again", [&] { (void)r.garderEveille(); }, [&] { r.setGarderEveille(true); }, false},
        {"garderEveille false", [&] { (void)r.garderEveille(); }, [&] { r.setGarderEveille(false); }, true},
        {"priorite same", [&] { (void)r.priorite(); }, [&] { r.setPriorite(ReglagesPresentation::Priorite::fluidite); },
         false},
        {"priorite other", [&] { (void)r.priorite(); }, [&] { r.setPriorite(ReglagesPresentation::Priorite::nettete); },
         true},
        {"version same", [&] { (void)r.version(); }, [&] { r.setVersion(""); }, false},
        {"an optional text, same", [&] { (void)r.envoyerSonVers(); },
         [&] { r.setEnvoyerSonVers(std::string("Haut-parleurs")); }, false},
        {"an optional text, to none", [&] { (void)r.envoyerSonVers(); }, [&] { r.setEnvoyerSonVers(std::nullopt); },
         true},
        {"jumelesWiFi same list", [&] { (void)r.jumelesWiFi(); }, [&] { r.setJumelesWiFi({}); }, true},
        {"appareilsConnus same list", [&] { (void)r.appareilsConnus(); }, [&] { r.setAppareilsConnus({}); }, true},
        {"identifier, same", [&] { (void)r.identifiantDiagnostic(); },
         [&] {
             r.setIdentifiantDiagnostic(IdentifiantDiagnostic{"amp", std::nullopt});
         },
         false},
        {"identifier, only the second field differs", [&] { (void)r.identifiantDiagnostic(); },
         [&] {
             // The first field stays "amp" and only the optional second one goes from none to "f",
             // so a comparison limited to the first field would miss this change.
             r.setIdentifiantDiagnostic(IdentifiantDiagnostic{"amp", std::string("f")});
         },
         true},
    };
    for (const auto& c : cases) {
        Notified n(c.read);
        c.write();
        EXPECT_EQ(n.count() == 1, c.notifies) << c.what;
    }
}

TEST(IdentifiantDiagnostic, TheCopiedTextHasOneLineAnIdentifierAndNoTrailingNewline) {
    // Lines are separated by a newline, not ended by one: two identifiers give three lines and two
    // newlines, and a missing second identifier drops its line together with the newline before
    // it.
    EXPECT_EQ((IdentifiantDiagnostic{"A-1", std::string("F-2")}).texte(), "Kestrion diagnostics ID\nA: A-1\nF: F-2");
    EXPECT_EQ((IdentifiantDiagnostic{"A-1", std::nullopt}).texte(), "Kestrion diagnostics ID\nA: A-1");
    EXPECT_NE((IdentifiantDiagnostic{"A", std::nullopt}), (IdentifiantDiagnostic{"A", std::string()}))
        << "none differs from an empty text";
}

} // namespace
} // namespace kestrion::test
