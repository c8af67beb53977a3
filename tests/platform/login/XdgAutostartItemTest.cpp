#include "platform/login/XdgAutostartItem.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion::test {
namespace {

namespace fs = std::filesystem;

class XdgAutostart : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders. Leftovers under the same name are cleared first.
        root = fs::temp_directory_path() / ("kestrion-autostart-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        // Only the path is set. The folders above it don't exist yet, so registerItem has to
        // create them, and tests that write an entry by hand must do so themselves.
        entry = root / "config" / "autostart" / "kestrion.desktop";
    }
    void TearDown() override {
        // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // An executable file standing in for the program.
    fs::path program(const std::string& name) {
        fs::path p = root / "bin" / name;
        // The temporary stream is closed at the end of this statement. It creates the file without
        // execute permission, which the next line adds.
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    fs::path root;
    fs::path entry;
};

TEST_F(XdgAutostart, TheEntryIsWrittenReadBackAndRemoved) {
    XdgAutostartItem item(entry, program("kestrion"));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered) << "no folder, no entry";

    ASSERT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string text = kestrion::testing::readText(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // The argument matters as much as the path: an entry that starts the program without
    // --login-item doesn't count as enabled.
    EXPECT_NE(text.find("Exec=" + (root / "bin" / "kestrion").string() + " --login-item\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The entry must be the only thing in its folder once registering is done.
    for (const auto& e : fs::directory_iterator(entry.parent_path()))
        EXPECT_EQ(e.path().filename(), "kestrion.desktop") << "no temporary file left";

    ASSERT_EQ(item.registerItem(), std::nullopt) << "registering again rewrites it";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    ASSERT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Removing is repeatable: a missing entry is already the wanted state, so this reports
    // success.
    EXPECT_EQ(item.unregisterItem(), std::nullopt) << "nothing to remove is no failure";
}

TEST_F(XdgAutostart, AMovedProgramReadsAsNotFound) {
    fs::path first = program("kestrion");
    XdgAutostartItem item(entry, first);
    ASSERT_EQ(item.registerItem(), std::nullopt);
    fs::rename(first, root / "bin" / "kestrion-moved");
    // The entry itself is still there and unchanged. Only the program it names is gone, so status
    // has to check the Exec path and not just the file.
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    EXPECT_FALSE(item.openSettings());
}

TEST_F(XdgAutostart, StatusOfEntriesWrittenByHandOrByTheDesktop) {
    fs::path p = program("kestrion");
    struct Case {
        const char* what;
        std::string text;
        LoginItemStatus status;
    };
    // notRegistered stands for an entry that is switched off, notFound for one from which no
    // usable program can be read. Only keys in the [Desktop Entry] group count, and CRLF line ends
    // are accepted. The oversized text has a valid Exec near its top and is still refused, because
    // of its length.
    const Case cases[] = {
        {"hidden by the desktop", "[Desktop Entry]\nType=Application\nExec=" + p.string() + "\nHidden=true\n",
         LoginItemStatus::notRegistered},
        {"shown again", "[Desktop Entry]\nType=Application\nExec=" + p.string() + " --login-item\nHidden=false\n",
         LoginItemStatus::enabled},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notFound},
        {"a relative program", "[Desktop Entry]\nType=Application\nExec=bin/kestrion --login-item\n",
         LoginItemStatus::notFound},
        {"Exec of another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=" + p.string() + "\n",
         LoginItemStatus::notFound},
        {"a folder is no program", "[Desktop Entry]\nType=Application\nExec=" + (root / "bin").string() + "\n",
         LoginItemStatus::notFound},
        {"an unclosed quote", "[Desktop Entry]\nType=Application\nExec=\"" + p.string() + "\n",
         LoginItemStatus::notFound},
        {"CRLF lines", "[Desktop Entry]\r\nType=Application\r\nExec=" + p.string() + " --login-item\r\n",
         LoginItemStatus::enabled},
        {"oversized", "[Desktop Entry]\nExec=" + p.string() + "\n#" + std::string(70000, 'x') + "\n",
         LoginItemStatus::notFound},
    };
    for (const auto& c : cases) {
        fs::create_directories(entry.parent_path());
        std::ofstream(entry, std::ios::trunc) << c.text;
        // A new item per case, so the status comes from the text just written.
        EXPECT_EQ(XdgAutostartItem(entry, p).status(), c.status) << c.what;
    }
}

TEST_F(XdgAutostart, SomethingOtherThanAFileInTheEntrysPlaceIsReadAtOnceAsNotFound) {
    fs::path p = program("kestrion");
    fs::create_directories(entry.parent_path());
    // Each case makes its obstacle through a plain function pointer; the lambdas capture nothing
    // and so convert to one.
    const struct {
        const char* what;
        void (*make)(const fs::path&);
    } cases[] = {
        // Nothing ever writes to it: a blocking read would wait for ever.
        {"a FIFO", [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& e) { fs::create_directories(e / "inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last case left: a folder can't be created where the FIFO still stands.
        // remove_all also takes a folder that isn't empty.
        fs::remove_all(entry);
        c.make(entry);
        EXPECT_EQ(XdgAutostartItem(entry, p).status(), LoginItemStatus::notFound);
    }
    // A link the person made to an entry kept elsewhere is read through.
    fs::remove_all(entry);
    std::ofstream(root / "kept.desktop") << "[Desktop Entry]\nType=Application\nExec=" << p.string()
                                         << " --login-item\n";
    // Only the kind of file at the end of the link matters, so a link to a regular entry reads
    // like the entry itself.
    fs::create_symlink(root / "kept.desktop", entry);
    EXPECT_EQ(XdgAutostartItem(entry, p).status(), LoginItemStatus::enabled);
}

// The desktop's own reading of an entry: only one it runs, and runs as this
// program's login item, is enabled.
TEST(AutostartStatus, ReadAsTheDesktopDecidesWhetherTheEntryRuns) {
    const std::string self = "/opt/kestrion/bin/kestrion";
    // Stands in for PATH, the file system and the session, so the paths in the cases needn't exist
    // on the machine running the test.
    AutostartEnvironment environment;
    // Handles absolute paths and bare names alike. Whatever isn't listed, such as
    // /usr/local/bin/kestrion or /usr/bin/absent, counts as missing.
    environment.findExecutable = [&](const std::string& name) -> std::optional<fs::path> {
        if (name == self || name == "/usr/bin/autre" || name == "/usr/bin/true") return fs::path(name);
        if (name == "kestrion") return fs::path(self); // found in PATH
        if (name == "true") return fs::path("/usr/bin/true");
        return std::nullopt;
    };
    environment.isThisProgram = [&](const fs::path& p) { return p == self; };
    // Has no Exec on purpose, so that each case can add its own as the first one.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Kestrion\n";
    // Enabled as it stands. Cases built on it add one or two lines, so a different status comes
    // from those lines or from the desktop named.
    const std::string ours = head + "Exec=" + self + " --login-item\n";
    struct Case {
        const char* what;
        std::string text;
        std::string desktop;
        LoginItemStatus status;
    };
    // Desktops are separated by colons in the session's list and by semicolons in the entry:
    // "ubuntu:GNOME" matches "KDE;GNOME;" through GNOME. Names must match whole, so GNOME-Classic
    // isn't GNOME. A missing or foreign program gives notFound. An entry that does name this
    // program but wouldn't start it as a login item, or not on this desktop, gives notRegistered.
    // Without Type=Application the answer is notRegistered as well, which covers the empty text.
    const Case cases[] = {
        {"ours", ours, "GNOME", LoginItemStatus::enabled},
        {"switched off by GNOME", ours + "X-GNOME-Autostart-enabled=false\n", "GNOME", LoginItemStatus::notRegistered},
        {"switched on by GNOME", ours + "X-GNOME-Autostart-enabled=true\n", "GNOME", LoginItemStatus::enabled},
        {"hidden", ours + "Hidden=true\n", "", LoginItemStatus::notRegistered},
        {"the first of a repeated key counts", ours + "Hidden=false\nHidden=true\n", "", LoginItemStatus::enabled},
        {"another program", head + "Exec=/usr/bin/autre --login-item\n", "GNOME", LoginItemStatus::notFound},
        {"a program that is gone", head + "Exec=/usr/local/bin/kestrion --login-item\n", "GNOME",
         LoginItemStatus::notFound},
        {"this program, not as a login item", head + "Exec=" + self + "\n", "GNOME", LoginItemStatus::notRegistered},
        {"the argument is only one word", head + "Exec=" + self + " --login-items\n", "",
         LoginItemStatus::notRegistered},
        {"found in PATH", head + "Exec=kestrion --login-item %U\n", "", LoginItemStatus::enabled},
        {"only on another desktop", ours + "OnlyShowIn=KDE;XFCE;\n", "GNOME", LoginItemStatus::notRegistered},
        {"only on one of ours", ours + "OnlyShowIn=KDE;GNOME;\n", "ubuntu:GNOME", LoginItemStatus::enabled},
        {"only on a desktop, with none named", ours + "OnlyShowIn=GNOME;\n", "", LoginItemStatus::notRegistered},
        {"not on ours", ours + "NotShowIn=GNOME;\n", "ubuntu:GNOME", LoginItemStatus::notRegistered},
        {"not on another", ours + "NotShowIn=KDE;\n", "GNOME", LoginItemStatus::enabled},
        {"desktop names are whole", ours + "OnlyShowIn=GNOME-Classic;\n", "GNOME", LoginItemStatus::notRegistered},
        {"TryExec missing", ours + "TryExec=/usr/bin/absent\n", "", LoginItemStatus::notFound},
        {"TryExec present", ours + "TryExec=true\n", "", LoginItemStatus::enabled},
        {"not an application", "[Desktop Entry]\nType=Link\nExec=" + self + " --login-item\n", "",
         LoginItemStatus::notRegistered},
        {"no type", "[Desktop Entry]\nExec=" + self + " --login-item\n", "", LoginItemStatus::notRegistered},
        {"keys of another group", head + "[Desktop Action x]\nExec=" + self + " --login-item\n", "",
         LoginItemStatus::notFound},
        {"quoted program", head + "Exec=\"" + self + "\" --login-item\n", "", LoginItemStatus::enabled},
        {"empty", "", "", LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        // The environment is shared by all cases; the desktop is the only part that changes
        // between them.
        environment.currentDesktop = c.desktop;
        EXPECT_EQ(autostartStatus(c.text, environment), c.status) << c.what << "\n" << c.text;
    }
}

TEST_F(XdgAutostart, RegisteringWritesAWholeEntryOverOneTheDesktopSwitchedOff) {
    fs::path p = program("kestrion");
    fs::create_directories(entry.parent_path());
    // Each line alone is enough to keep the entry from being enabled: two switch it off, one
    // limits it to KDE, and one names a program that doesn't exist.
    for (const std::string& extra : {std::string("X-GNOME-Autostart-enabled=false\n"), std::string("OnlyShowIn=KDE;\n"),
                                     std::string("Hidden=true\n"), std::string("TryExec=/nowhere/kestrion\n")}) {
        std::ofstream(entry, std::ios::trunc)
            << "[Desktop Entry]\nType=Application\nExec=" << p.string() << " --login-item\n"
            << extra;
        // The desktop is passed in, so OnlyShowIn=KDE excludes this item whatever session the
        // tests run in.
        XdgAutostartItem item(entry, p, std::string("GNOME"));
        // Makes sure that the added line really has an effect; otherwise the check after
        // registering would show nothing.
        EXPECT_NE(item.status(), LoginItemStatus::enabled) << extra;
        ASSERT_EQ(item.registerItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItemStatus::enabled) << extra;
        // Compared as a whole with a freshly made entry, so registering must replace the old text
        // and not edit or extend it.
        EXPECT_EQ(kestrion::testing::readText(entry), *XdgAutostartItem::entryText(p))
            << "nothing of the old entry stays";
    }
}

TEST_F(XdgAutostart, ProgramPathsWithReservedCharactersRoundTripThroughExec) {
    // Apart from the plain first name, each holds a character that Exec treats specially or
    // reserves: a space ends a word, a percent sign starts a field code, and quote, dollar,
    // backslash and backtick need escaping inside quotes.
    const char* names[] = {"kestrion",    "with space", "quote\"d", "dollar$HOME",
                           "back\\slash", "per%cent",   "tick`s",   "semi;colon"};
    for (const char* name : names) {
        fs::path p = program(name);
        auto text = XdgAutostartItem::entryText(p);
        ASSERT_TRUE(text) << name;
        // execProgram must undo exactly what entryText did, giving back the original path with no
        // escapes left over. The lines below then send the same name through a real file.
        EXPECT_EQ(XdgAutostartItem::execProgram(*text), p) << name << "\n" << *text;
        XdgAutostartItem item(entry, p);
        ASSERT_EQ(item.registerItem(), std::nullopt) << name;
        EXPECT_EQ(item.status(), LoginItemStatus::enabled) << name;
    }
}

TEST_F(XdgAutostart, APathThatWouldBreakTheEntryIsRefusedAndNothingIsWritten) {
    // Written out as it is, the line break in this path would end the Exec line and start a second
    // one naming another program. The path must be refused, not shortened or escaped.
    XdgAutostartItem item(entry, root / "bin" / "kest\nExec=/bin/evil");
    auto failure = item.registerItem();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
    // The refusal comes before any writing, so not even an empty or partial entry is left.
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(XdgAutostart, TheEntryLivesUnderTheConfigHome) {
    kestrion::testing::ScopedEnv configHome("XDG_CONFIG_HOME", (root / "cfg").string());
    EXPECT_EQ(autostartEntryPath(), root / "cfg" / "autostart" / "kestrion.desktop");
    // The XDG rules accept only absolute paths here, so a relative value counts as unset.
    configHome.set("relative/ignored");
    // The fallback depends on the home folder of whoever runs the test, so only the file name and
    // the path being absolute are checked.
    EXPECT_EQ(autostartEntryPath().filename(), "kestrion.desktop");
    EXPECT_TRUE(autostartEntryPath().is_absolute());
    EXPECT_TRUE(fs::exists(runningProgram()));
}

} // namespace
} // namespace kestrion::test
