/*
 * Checks the login-at-startup setting against real files: a real autostart item is put into the
 * rig and pointed at an entry and a program inside the rig's own folder. A gesture or a ticked
 * setting writes or removes the entry, while a start or a return to the foreground reads it back
 * and makes the setting follow. The item and the stored defaults therefore have to be in place
 * before start. The last test looks instead at what the bridge reports when the rig supplies no
 * reporter.
 */
#include "app/support/BridgeRig.h"

#include "Kestrion/measurement/HostTelemetry.h"
#include "platform/login/XdgAutostartItem.h"
#include "support/TestFiles.h"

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
    // The program has to be a real executable file at this path, because the last part of the test
    // moves it away and expects the item to read as off.
    fs::permissions(program, fs::perms::owner_all);
    fs::path entry = r.folder / "config" / "autostart" / "kestrion.desktop";
    r.realLoginItem = std::make_shared<XdgAutostartItem>(entry, program);
    r.start();

    // No run follows this gesture: the entry is written and the log line issued before the call
    // returns.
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
    // Only the program moves. The entry stays in place and still names the old path, so the state
    // turns off although the file exists.
    fs::rename(program, r.folder / "bin" / "kestrion-ailleurs");
    // Coming back to the foreground is what rereads the real state; the rename by itself tells the
    // bridge nothing.
    r.becameActive.send();
    r.run();
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : état réel relu (retour au premier plan) : désactivé, le réglage le suit");
    EXPECT_FALSE(r.presentation->reglages().ouvrirAuDemarrage());
}

// The entry as the desktop reads it: one it switched off reads as off, the
// setting follows, and ticking it again writes a whole entry over it.
TEST(RaccordMacLoginEntry, AnEntryTheDesktopSwitchedOffUnticksTheSettingAndTickingWritesItAgain) {
    BridgeRig r;
    fs::path program = r.folder / "bin" / "kestrion";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::path entry = r.folder / "config" / "autostart" / "kestrion.desktop";
    fs::create_directories(entry.parent_path());
    // A valid entry for this very program. Each switched-off variant is this text plus one line,
    // so that line alone explains the state read.
    const std::string ours = "[Desktop Entry]\nType=Application\nName=Kestrion\nExec=" + program.string() +
                             " --login-item\n";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // start reads it.
    std::ofstream(entry) << ours << "X-GNOME-Autostart-enabled=false\n";
    r.defaults.set("installation.finie", true);
    // The stored setting says on while the entry says off, so the value found off after start must
    // come from the file.
    r.defaults.set("ouvrirAuDemarrage", true);
    r.realLoginItem = std::make_shared<XdgAutostartItem>(entry, program);
    r.start();
    EXPECT_FALSE(r.presentation->reglages().ouvrirAuDemarrage()) << "the desktop will not start it";
    EXPECT_EQ(r.defaults.boolean("ouvrirAuDemarrage"), false);

    r.presentation->reglages().setOuvrirAuDemarrage(true);
    r.run();
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : enregistrement demandé, état réel activé");
    // Comparing the whole text shows that ticking replaces the file: the switch-off line added
    // above is gone, not merely overridden.
    EXPECT_EQ(kestrion::testing::readText(entry), *XdgAutostartItem::entryText(program));
    EXPECT_TRUE(r.presentation->reglages().ouvrirAuDemarrage());

    // Switched off again in the desktop while the program runs: read again on coming back.
    std::ofstream(entry, std::ios::trunc) << ours << "Hidden=true\n";
    r.becameActive.send();
    r.run();
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : état réel relu (retour au premier plan) : désactivé, le réglage le suit");
    EXPECT_FALSE(r.presentation->reglages().ouvrirAuDemarrage());

    // An entry that starts another program is not this one's login item either.
    fs::path other = r.folder / "bin" / "autre";
    std::ofstream(other) << "#!/bin/sh\n";
    fs::permissions(other, fs::perms::owner_all);
    std::ofstream(entry, std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nExec=" << other.string() << " --login-item\n";
    // The setting is still off from the reread above, so this is a real tick, and it must
    // overwrite an entry that names a program which also exists.
    r.presentation->reglages().setOuvrirAuDemarrage(true);
    r.run();
    EXPECT_EQ(r.lines("ouverture au démarrage : ").back(),
              "ouverture au démarrage : enregistrement demandé, état réel activé");
    EXPECT_EQ(kestrion::testing::readText(entry), *XdgAutostartItem::entryText(program));
}

TEST(RaccordMacLoginEntry, WithoutAReporterGivenTheBridgeFeedsTheHostTelemetry) {
    BridgeRig r;
    // The rig's recording reporter is not used here, so the proof is the value stored in the
    // defaults and not a list of calls.
    r.ownTelemetry = true;
    r.backend->captureAllowed = true;
    r.start();
    EXPECT_EQ(r.defaults.boolean(HostTelemetry::permissionKey(MacPermission::screenRecording)), true)
        << "the refresh reached the reporter, which stored the permission";
}

} // namespace
} // namespace kestrion::test
