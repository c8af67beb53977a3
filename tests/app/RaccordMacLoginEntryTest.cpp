#include "app/support/BridgeRig.h"

#include "Kestrion/measurement/HostTelemetry.h"
#include "platform/login/XdgAutostartItem.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrion::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(RaccordMacLoginEntry, DoneWritesTheAutostartEntryUntickingRemovesItAndAMovedProgramUnticksTheSetting) {
    BridgeRig r;
    fs::path program = r.folder / "bin" / "kestrion";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    // The program is a real file its owner may execute, so the item has a valid target until the
    // rename takes it away.
    fs::permissions(program, fs::perms::owner_all);
    fs::path entry = r.folder / "config" / "autostart" / "kestrion.desktop";
    r.realLoginItem = std::make_shared<XdgAutostartItem>(entry, program);
    r.start();

    // No run() follows: finishing the installation registers within the gesture itself, whereas
    // unticking the setting below is checked only after the queue has run.
    r.presentation->actions().installationTerminee();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(r.lines("ouverture au démarrage : "),
              Strings{"ouverture au démarrage : enregistrement demandé, état réel activé"});
    EXPECT_TRUE(r.presentation->reglages().ouvrirAuDemarrage());

    r.presentation->reglages().setOuvrirAuDemarrage(false);
    r.run();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : retrait demandé, état réel non enregistré");

    r.presentation->reglages().setOuvrirAuDemarrage(true);
    r.run();
    ASSERT_TRUE(fs::exists(entry));
    // The entry file stays but its program path no longer exists, so the state reread on
    // activation is "désactivé" and the ticked setting drops to false.
    fs::rename(program, r.folder / "bin" / "kestrion-ailleurs");
    r.becameActive.send();
    r.run();
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : état réel relu (retour au premier plan) : désactivé, le réglage le suit");
    EXPECT_FALSE(r.presentation->reglages().ouvrirAuDemarrage());
}

TEST(RaccordMacLoginEntry, WithoutAReporterGivenTheBridgeFeedsTheHostTelemetry) {
    BridgeRig r;
    r.ownTelemetry = true;
    r.backend->captureAllowed = true;
    r.start();
    EXPECT_EQ(r.defaults.boolean(HostTelemetry::permissionKey(MacPermission::screenRecording)), true)
        << "the refresh reached the reporter, which stored the permission";
}

} // namespace
} // namespace kestrion::test
