/*
 * Tests how program metadata and resource files are found and read: loading a property list into
 * typed values, locating it from the executable's path, and looking up files in the resource
 * folder. Whatever cannot be found or read comes back as an empty optional or a null pointer.
 */
#include "platform/bundle/BundleInfo.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace kestrion;
using kestrion::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

TEST(BundleInfo, TheSourceInfoPlistReadsAsTypedValues) {
    auto bundle = BundleInfo::load(fs::path(KESTRION_SOURCE_DIR) / "resources" / "Info.plist");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "com.quillhaven.kestrion");
    EXPECT_EQ(bundle->shortVersion(), "0.1.0");
    EXPECT_EQ(bundle->build(), "1");
    EXPECT_EQ(bundle->string("KestrionMesure"), "NO");
    EXPECT_EQ(bundle->string("KestrionAmplitudeKey"), "");
    EXPECT_EQ(bundle->resourcesFolder(), fs::path(KESTRION_SOURCE_DIR) / "resources");
    EXPECT_EQ(bundle->receiptPath(), std::nullopt);
}

// Values are not converted: a boolean or the integer 7 gives nothing when read as a string,
// although the key exists. identifier() answers without a key in the map, so it has a built-in
// value.
TEST(BundleInfo, AnInjectedMapKeepsItsTypes) {
    BundleInfo bundle(PlistDictionary{{"KestrionMesure", true}, {"CFBundleVersion", 7}});
    ASSERT_TRUE(bundle.value("KestrionMesure"));
    EXPECT_EQ(*bundle.value("KestrionMesure")->boolean(), true);
    EXPECT_EQ(bundle.string("KestrionMesure"), std::nullopt);
    EXPECT_EQ(bundle.build(), std::nullopt);
    EXPECT_EQ(bundle.identifier(), "com.quillhaven.kestrion");
    EXPECT_EQ(bundle.value("missing"), nullptr);
}

// The file has to parse and have a dictionary at its root; the array is a well-formed property
// list and is still refused.
TEST(BundleInfo, BadFilesGiveNothing) {
    TempFolder dir{"bundle"};
    dir.write("garbage.plist", "not a plist at all");
    dir.write("array.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    EXPECT_FALSE(BundleInfo::load(dir.path / "garbage.plist"));
    EXPECT_FALSE(BundleInfo::load(dir.path / "array.plist"));
    EXPECT_FALSE(BundleInfo::load(dir.path / "missing.plist"));
    EXPECT_FALSE(BundleInfo::load(dir.path));
}

TEST(BundleInfo, InstalledInfoPlistIsFoundFromTheExecutablePrefix) {
    TempFolder dir{"bundle"};
    // The content is no property list and the executable is never created, so locating works from
    // the path and does not parse the file.
    dir.write("share/kestrion/Info.plist", "x");
    EXPECT_EQ(BundleInfo::locateInfoPlist(dir.path / "bin" / "kestrion"), dir.path / "share/kestrion/Info.plist");
    // A program outside the build tree with nothing installed finds nothing,
    // not the source tree's file.
    TempFolder empty{"bundle"};
    EXPECT_EQ(BundleInfo::locateInfoPlist(empty.path / "bin" / "kestrion"), std::nullopt);
}

TEST(BundleInfo, ABuildTreeProgramFindsTheSourceResources) {
    auto found = BundleInfo::locateInfoPlist(fs::path(KESTRION_BINARY_DIR) / "Kestrion" / "app" / "kestrion");
    EXPECT_EQ(found, fs::path(KESTRION_SOURCE_DIR) / "resources" / "Info.plist");
    // This test itself runs from the build tree.
    EXPECT_EQ(BundleInfo::main().shortVersion(), "0.1.0");
}

// The file beside the folder exists, so "../secret" is refused for leaving the folder, not for
// being absent. A name inside the folder must exist, and a bundle without a folder finds nothing.
TEST(BundleInfo, ResourcesStayInsideTheirFolder) {
    TempFolder dir{"bundle"};
    dir.write("res/crash-reporter.plist", "x");
    dir.write("secret", "x");
    BundleInfo bundle({}, dir.path / "res");
    EXPECT_EQ(bundle.resource("crash-reporter.plist"), dir.path / "res" / "crash-reporter.plist");
    EXPECT_EQ(bundle.resource("../secret"), std::nullopt);
    EXPECT_EQ(bundle.resource(".."), std::nullopt);
    EXPECT_EQ(bundle.resource(""), std::nullopt);
    EXPECT_EQ(bundle.resource("absent"), std::nullopt);
    EXPECT_EQ(BundleInfo().resource("crash-reporter.plist"), std::nullopt);
}

} // namespace
