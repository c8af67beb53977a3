#include "platform/bundle/BundleInfo.h"

#include "platform/defaults/AtomicFile.h"

#include <system_error>

namespace kestrion {

namespace {

// Our own Info.plist is a few hundred bytes; anything this large is not it.
constexpr std::size_t maxInfoBytes = 1 << 20;

// Compares the paths as text, without touching the disk. For the folder /a/b, /a/b/c gives "c" and
// is inside, while /a/x gives "../x" and is not.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

BundleInfo::BundleInfo(PlistDictionary info, std::filesystem::path resources,
                       std::optional<std::filesystem::path> receipt)
    : info_(std::move(info)), resources_(std::move(resources)), receipt_(std::move(receipt)) {}

std::optional<BundleInfo> BundleInfo::load(const std::filesystem::path& infoPlist) {
    // A package may install it as a link; a FIFO or a huge file is not it.
    auto text = readFileLimited(infoPlist, maxInfoBytes, LinkRule::follow);
    if (!text) return std::nullopt;
    PlistData bytes(text->begin(), text->end());
    auto dictionary = PropertyList::dictionary(bytes);
    if (!dictionary) return std::nullopt;
    return BundleInfo(std::move(*dictionary), infoPlist.parent_path());
}

std::optional<std::filesystem::path> BundleInfo::locateInfoPlist(const std::filesystem::path& executable) {
    std::error_code ec;
    // Goes up two levels: /usr/bin/app gives /usr, and so /usr/share/kestrion/Info.plist. An
    // installed file is preferred to the source's.
    auto prefix = executable.parent_path().parent_path();
    auto installed = prefix / "share" / "kestrion" / "Info.plist";
    if (std::filesystem::is_regular_file(installed, ec)) return installed;
#if defined(KESTRION_BUNDLE_BUILD_DIR) && defined(KESTRION_BUNDLE_SOURCE_RESOURCES)
    // Only a program run from the build tree takes the source's resources.
    if (within(executable, KESTRION_BUNDLE_BUILD_DIR)) {
        std::filesystem::path source = std::filesystem::path(KESTRION_BUNDLE_SOURCE_RESOURCES) / "Info.plist";
        if (std::filesystem::is_regular_file(source, ec)) return source;
    }
#else
    (void)within;
#endif
    return std::nullopt;
}

const BundleInfo& BundleInfo::main() {
    // Set up on the first call; the language makes this safe when threads race to it. A plist
    // added later is not noticed.
    static const BundleInfo bundle = [] {
        std::error_code ec;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return BundleInfo();
        auto path = locateInfoPlist(executable);
        if (!path) return BundleInfo();
        return load(*path).value_or(BundleInfo());
    }();
    return bundle;
}

// The pointer leads into this object's dictionary and must not outlive it.
const PlistValue* BundleInfo::value(const std::string& key) const {
    auto it = info_.find(key);
    return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> BundleInfo::string(const std::string& key) const {
    const PlistValue* v = value(key);
    // A value of another type counts as absent and is not converted.
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

std::string BundleInfo::identifier() const {
    auto id = string("CFBundleIdentifier");
    // Used when the key is missing, empty or not a string, so callers get a usable identifier
    // either way.
    return id && !id->empty() ? *id : "com.quillhaven.kestrion";
}

std::optional<std::filesystem::path> BundleInfo::resource(const std::string& name) const {
    // Takes a bare name only: a slash or ".." could lead out of the resources folder.
    if (resources_.empty() || name.empty() || name.find('/') != std::string::npos || name == "..") return std::nullopt;
    auto path = resources_ / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

} // namespace kestrion
