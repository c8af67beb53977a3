#include "platform/defaults/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion {

namespace {

bool makeFolders(const std::filesystem::path& folder, unsigned mode) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (!makeFolders(folder.parent_path(), mode)) return false;
    return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

} // namespace

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
                         unsigned folderMode) {
    if (!makeFolders(file.parent_path(), folderMode)) return false;
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        // The caller may report why: the clean-up keeps the failing step's errno.
        const int why = errno;
        ::unlink(temp.c_str());
        errno = why;
    }
    return ok;
}

std::optional<std::string> readFileLimited(const std::filesystem::path& file, std::size_t maxBytes) {
    // Non-blocking, so that a FIFO left at the path is refused below instead of
    // waiting for a writer; reads of a regular file are unchanged by it.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= maxBytes) {
        std::string bytes;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                out = std::move(bytes);
                break;
            }
            bytes.append(buf, static_cast<std::size_t>(n));
            if (bytes.size() > maxBytes) break; // grew while we read
        }
    }
    ::close(fd);
    return out;
}

} // namespace kestrion
