// `cmake --install` of this build into a folder of the test's: the program, its
// desktop entry and icon, and the bundle's Info.plist where the program looks.
#include "platform/bundle/BundleInfo.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion {
namespace {

using testing::readText;

TEST(Install, PutsTheProgramItsEntryItsIconAndItsBundleWhereTheyAreLookedFor) {
    // Removed whatever the outcome.
    const testing::TempFolder folder("install");
    const auto prefix = folder.path / "prefix";
    const auto log = folder.path / "install.log";
    const std::string command = "cmake --install '" + std::string(KESTRION_BINARY_DIR) + "' --prefix '" +
                                prefix.string() + "' >'" + log.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readText(log);

    const auto program = prefix / "bin" / "kestrion";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;

    const std::string entry = readText(prefix / "share" / "applications" / "kestrion.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    for (const char* line : {"\nType=Application\n", "\nName=Kestrion\n", "\nExec=kestrion\n", "\nIcon=kestrion\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    EXPECT_EQ(entry.find("--login-item"), std::string::npos) << "only the autostart entry says so";
    // The entry's icon in the hicolor theme, at the sizes menus and trays ask for.
    for (const char* size : {"16x16", "22x22", "48x48", "256x256"})
        EXPECT_TRUE(std::filesystem::exists(prefix / "share" / "icons" / "hicolor" / size / "apps" / "kestrion.png"))
            << size;

    // The installed program finds the installed Info.plist, not the source's.
    auto plist = BundleInfo::locateInfoPlist(program);
    ASSERT_TRUE(plist);
    EXPECT_EQ(std::filesystem::weakly_canonical(*plist),
              std::filesystem::weakly_canonical(prefix / "share" / "kestrion" / "Info.plist"));
    auto bundle = BundleInfo::load(*plist);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->shortVersion());
    EXPECT_TRUE(bundle->build());

    // Every resource of the bundle (the crash reporter's configuration, sign
    // images) sits beside the Info.plist, where the bundle layer finds resources.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KESTRION_SOURCE_DIR) + "/resources")) {
        const std::string name = entry.path().filename().string();
        if (name == "kestrion.desktop") continue;
        EXPECT_TRUE(std::filesystem::exists(prefix / "share" / "kestrion" / name)) << name;
        EXPECT_TRUE(bundle->resource(name)) << name;
    }
}

} // namespace
} // namespace kestrion
