/*
 * Picks a per-user place for the lock file and takes a record lock on it without waiting. A taken
 * lock comes back as an object that owns the open descriptor, so the caller must keep that object
 * for as long as the lock should hold. Otherwise the answer names the process that holds it or the
 * reason for the failure.
 */
#include "platform/instance/InstanceLock.h"

#include "platform/defaults/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrion {
namespace {

// A folder we own that no one else may write to.
bool privateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is refused even when its target
    // would pass.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string errorText(int code) { return std::strerror(code); }

} // namespace

std::optional<std::filesystem::path> InstanceLock::standardFile() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        // A runtime folder that fails the check is not an error; the state folder is tried next.
        if (privateFolder(runtime)) return std::filesystem::path(runtime) / fileName;
    }
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') state = xdg;
    else if (auto h = home(); !h.empty()) state = h / ".local" / "state";
    else return std::nullopt;
    const std::filesystem::path folder = state / "kestrion";
    if (!makeFolders(folder, 0700)) return std::nullopt;
    if (!privateFolder(folder)) return std::nullopt;
    // Made by an older copy, or by hand, with a wider mode: the lock's folder is ours alone.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && (info.st_mode & 07777) != 0700) ::chmod(folder.c_str(), 0700);
    return folder / fileName;
}

InstanceLock::Result InstanceLock::take(const std::filesystem::path& file) {
    // Never waited on: a FIFO at the path opens at once and is refused below.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return Failed{file.string() + " : " + errorText(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failed{file.string() + " : pas un fichier ordinaire"};
    }
    // The holder may end between our failed try and the query: try again then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // An empty range starting at 0 covers the whole file. Record locks belong to the process,
        // not the descriptor: a second take in this process would not conflict, and closing any
        // other descriptor of this file would drop the lock.
        if (::fcntl(fd, F_SETLK, &lock) == 0) return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
        if (errno != EACCES && errno != EAGAIN) {
            // Saved first, since close may change errno.
            const int code = errno;
            ::close(fd);
            return Failed{file.string() + " : " + errorText(code)};
        }
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        // The kernel overwrites the query with the lock in the way, or sets F_UNLCK when there is
        // none left; in that case, or without a usable pid, the loop tries again.
        if (::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK && query.l_pid > 0) {
            ::close(fd);
            return HeldElsewhere{query.l_pid, executablePath(query.l_pid)};
        }
    }
    ::close(fd);
    return Failed{file.string() + " : verrou instable"};
}

std::string InstanceLock::executablePath(pid_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // The link cannot be read when the process has ended or belongs to another user, for example.
    if (ec || target.empty()) return "?";
    return target.string();
}

InstanceLock::~InstanceLock() { ::close(descriptor_); }

} // namespace kestrion
