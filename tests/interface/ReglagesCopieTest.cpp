// The diagnostics copy: clipboard, "Copied", and the reset one second after the last click.
#include "Kestrion/interface/CopieDiagnostic.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

// The callbacks capture this, so a Rig has to stay where it was built. copie is declared after the
// queue and the two vectors its callbacks use, so it is built after them and destroyed before
// them. Tests move time with dispatcher.advance.
struct Rig {
    ManualDispatcher dispatcher;
    std::shared_ptr<ManualQueue> main = dispatcher.queue("main");
    std::shared_ptr<ReglagesPresentation> reglages = std::make_shared<ReglagesPresentation>();
    std::vector<std::string> pressePapiers, annonces;
    std::unique_ptr<CopieDiagnostic> copie = std::make_unique<CopieDiagnostic>(
        reglages, [this](const std::string& t) { pressePapiers.push_back(t); },
        [this](const std::string& t) { annonces.push_back(t); },
        [this](std::chrono::milliseconds d, std::function<void()> f) { main->after(d, std::move(f)); });
    IdentifiantDiagnostic id{"abcdefghijk", std::nullopt};
};

TEST(CopieDiagnosticTest, CopiesTheTextFormAndAnnounces) {
    Rig rig;
    rig.copie->copier(rig.id);
    EXPECT_EQ(rig.pressePapiers, (std::vector<std::string>{"Kestrion diagnostics ID\nA: abcdefghijk"}));
    EXPECT_EQ(rig.annonces, (std::vector<std::string>{"Copied"}));
    EXPECT_TRUE(rig.reglages->identifiantCopie());
    rig.dispatcher.advance(999ms);
    EXPECT_TRUE(rig.reglages->identifiantCopie());
    rig.dispatcher.advance(1ms);
    EXPECT_FALSE(rig.reglages->identifiantCopie());
}

TEST(CopieDiagnosticTest, ASecondClickExtendsToOneSecondAfterIt) {
    Rig rig;
    rig.copie->copier(rig.id);
    rig.dispatcher.advance(600ms);
    rig.copie->copier(rig.id);
    // The clicks are at 0 and 600 ms. At 1000 ms the first reset would have fallen due, at 1599 ms
    // the flag must still hold, and at 1600 ms the second reset lowers it.
    rig.dispatcher.advance(400ms); // 1.0 s: the first reset was cancelled
    EXPECT_TRUE(rig.reglages->identifiantCopie());
    rig.dispatcher.advance(599ms);
    EXPECT_TRUE(rig.reglages->identifiantCopie());
    rig.dispatcher.advance(1ms); // 1.6 s
    EXPECT_FALSE(rig.reglages->identifiantCopie());
    // A click while "Copied" still shows is not ignored: it writes the clipboard again.
    EXPECT_EQ(rig.pressePapiers.size(), 2u);
}

TEST(CopieDiagnosticTest, AResetCutShortStillShowsTheShortForm) {
    Rig rig;
    rig.copie->copier(rig.id);
    // Destroying the owner lowers the flag at once, with no time advanced.
    rig.copie.reset();
    EXPECT_FALSE(rig.reglages->identifiantCopie());
    // The flag is raised by hand so that a leftover callback, due at 1 s, would be caught lowering
    // it. Without this line the flag would be false either way and the last check could prove
    // nothing.
    rig.reglages->setIdentifiantCopie(true);
    rig.dispatcher.advance(2s); // the gone owner's timer touches nothing
    EXPECT_TRUE(rig.reglages->identifiantCopie());
}

} // namespace
} // namespace kestrion
