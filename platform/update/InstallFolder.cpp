#include "platform/update/InstallFolder.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace kestrion {

namespace fs = std::filesystem;

std::optional<InstallFolder> InstallFolder::ofRunningProgram() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    const fs::path bin = exe.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    return InstallFolder(bin.parent_path());
}

fs::path InstallFolder::stagingPath() const {
    fs::path name = folder_.filename();
    if (name.empty()) name = folder_.parent_path().filename();
    return folder_.parent_path() / ("." + name.string() + ".update");
}

namespace {

bool ownedWritableFolder(const fs::path& p, std::string* why) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (why) *why = p.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why) *why = p.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        if (why) *why = p.string() + " belongs to another account";
        return false;
    }
    if (::access(p.c_str(), W_OK | X_OK) != 0) {
        if (why) *why = p.string() + " is not writable";
        return false;
    }
    return true;
}

// A real folder of this account with the updater's marker in it.
bool markedByUpdater(const fs::path& p, std::string* why) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (why) *why = p.string() + " is not a folder of this account";
        return false;
    }
    struct stat mark {};
    const fs::path marker = p / InstallFolder::stagingMarker;
    if (::lstat(marker.c_str(), &mark) != 0 || !S_ISREG(mark.st_mode) || mark.st_uid != ::getuid()) {
        if (why) *why = p.string() + " was not made by the updater";
        return false;
    }
    return true;
}

// Writes the marker into a folder of ours; true when it is there.
bool mark(const fs::path& folder) {
    const int fd = ::open((folder / InstallFolder::stagingMarker).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

bool InstallFolder::removeStaging(const fs::path& personalRoot, std::string* why) const {
    const fs::path staging = stagingPath();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(staging, ec))) return true;
    if (!belongsToPerson(personalRoot, why) || !markedByUpdater(staging, why)) return false;
    fs::remove_all(staging, ec);
    if (ec && why) *why = staging.string() + ": " + ec.message();
    return !ec;
}

bool InstallFolder::belongsToPerson(const fs::path& personalRoot, std::string* why) const {
    if (folder_.empty() || !folder_.is_absolute() || folder_ == folder_.root_path()) {
        if (why) *why = "no install folder";
        return false;
    }
    // Only below the person's own folder: the administrator running /usr/bin/kestrion
    // owns /usr, and that is still the package manager's.
    const fs::path folder = folder_.lexically_normal();
    const fs::path root = personalRoot.lexically_normal();
    const fs::path rel = folder.lexically_relative(root);
    if (root.empty() || rel.empty() || rel == "." || *rel.begin() == "..") {
        if (why) *why = folder_.string() + " is not in " + personalRoot.string();
        return false;
    }
    // The swap replaces the whole folder: only one that is the program's own,
    // never a shared prefix such as ~/.local that holds other programs too.
    std::string name = folder.filename().string();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.rfind("kestrion", 0) != 0) {
        if (why) *why = folder_.string() + " is not a folder of Kestrion's own";
        return false;
    }
    return ownedWritableFolder(folder_, why) && ownedWritableFolder(folder_.parent_path(), why);
}

bool InstallFolder::replaceWith(const fs::path& staged, std::string& problem) const {
    std::error_code ec;
    if (!fs::is_directory(staged, ec)) {
        problem = staged.string() + " is not an unpacked update";
        return false;
    }
    // The old contents, once moved out, are still known as the updater's (a
    // quit cut short leaves them for the next start to remove); the marker the
    // update brought goes once it is in place.
    const fs::path ownMarker = folder_ / stagingMarker;
    mark(folder_);
    const auto done = [&] {
        ::unlink(ownMarker.c_str());
        return true;
    };
    const auto failed = [&](std::string why) {
        ::unlink(ownMarker.c_str());
        problem = std::move(why);
        return false;
    };
    // One atomic exchange: the old contents land where the staged ones were.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(staged, ec);
        return done();
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return failed(std::string("the folders could not be exchanged: ") + std::strerror(errno));
    }
    // A file system without exchange: move aside, move in, and move back on failure.
    const fs::path aside = staged.string() + ".old";
    if (fs::exists(fs::symlink_status(aside, ec))) {
        if (!markedByUpdater(aside, nullptr)) return failed(aside.string() + " is in the way and is not the updater's");
        fs::remove_all(aside, ec);
    }
    if (::rename(folder_.c_str(), aside.c_str()) != 0) {
        return failed(std::string("the program folder could not be moved aside: ") + std::strerror(errno));
    }
    if (::rename(staged.c_str(), folder_.c_str()) != 0) {
        const std::string why = std::string("the update could not be moved in: ") + std::strerror(errno);
        ::rename(aside.c_str(), folder_.c_str());
        return failed(why);
    }
    fs::remove_all(aside, ec);
    return done();
}

} // namespace kestrion
