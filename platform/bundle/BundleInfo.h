#pragma once

#include "platform/plist/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrion {

// The program's own bundle information: the Info.plist installed with it,
// read as typed values, and the folder of resources beside it.
class BundleInfo final {
public:
    BundleInfo() = default;
    // For tests: any map, any resources folder, optionally a receipt.
    explicit BundleInfo(PlistDictionary info, std::filesystem::path resources = {},
                        std::optional<std::filesystem::path> receipt = std::nullopt);

    // The Info.plist at that path, its folder being the resources folder;
    // nothing when it cannot be read or is no dictionary.
    static std::optional<BundleInfo> load(const std::filesystem::path& infoPlist);

    // This program's: <prefix>/share/kestrion/Info.plist for the installed
    // program, resources/Info.plist of the source for one run from its build
    // tree. Empty when neither is found. Read once.
    static const BundleInfo& main();
    // Where main() looks for the Info.plist of the running executable.
    static std::optional<std::filesystem::path> locateInfoPlist(const std::filesystem::path& executable);

    const PlistDictionary& info() const { return info_; }
    const PlistValue* value(const std::string& key) const;
    // The value when it is a string.
    std::optional<std::string> string(const std::string& key) const;

    // CFBundleIdentifier, or "com.quillhaven.kestrion" when it has none.
    std::string identifier() const;
    // CFBundleShortVersionString and CFBundleVersion, when present.
    std::optional<std::string> shortVersion() const { return string("CFBundleShortVersionString"); }
    std::optional<std::string> build() const { return string("CFBundleVersion"); }
    // "short (build)", each part "?" when the bundle does not say.
    std::string versionText() const { return shortVersion().value_or("?") + " (" + build().value_or("?") + ")"; }

    const std::filesystem::path& resourcesFolder() const { return resources_; }
    // A resource file of the bundle, when it exists.
    std::optional<std::filesystem::path> resource(const std::string& name) const;
    // No store receipt exists on Linux; only a test gives one.
    const std::optional<std::filesystem::path>& receiptPath() const { return receipt_; }

private:
    PlistDictionary info_;
    std::filesystem::path resources_;
    std::optional<std::filesystem::path> receipt_;
};

} // namespace kestrion
