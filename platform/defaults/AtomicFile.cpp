/*
 * Reads regular files up to a cap, replaces files in one step and opens files for appending. The
 * readers all end in readRegularFile, which opens first and then judges the open descriptor;
 * fileProblemText puts its result into words. Writing goes through makeFolders, a temporary file,
 * writeAll and a flush, and a failed step skips the rename.
 */
#include "platform/defaults/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion {

// Recurses upwards until a folder exists, then makes the missing ones on the way back. For a
// relative "a/b" the parents are "a" and then the empty path, which counts as present and ends the
// recursion. Folders already there keep their mode.
bool makeFolders(const std::filesystem::path& folder, unsigned mode) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (!makeFolders(folder.parent_path(), mode)) return false;
    if (::mkdir(folder.c_str(), mode) == 0) return true;
    // Made by someone else meanwhile: fine as long as it is a folder.
    return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
                         unsigned folderMode) {
    if (!makeFolders(file.parent_path(), folderMode)) return false;
    // In the target's own folder, because rename cannot cross file systems. mkostemp replaces the
    // XXXXXX in this very string, so temp then holds the real name for the rename and the
    // clean-up.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file 0600; fchmod sets the wanted mode whatever the umask.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && writeAll(fd, bytes);
    // Flushed before the rename, so a crash does not leave the final name on bytes that never
    // reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed step; the other order would leak the
    // descriptor.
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

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only a part: with 10 bytes and 4 taken, the next call starts at offset
        // 4 with 6 left.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero count sets no errno of its own, and retrying it could loop without end.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

FileRead readRegularFile(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links, bool cut) {
    FileRead out;
    // Non-blocking, so that a FIFO left at the path is refused below instead of
    // waiting for a writer; reads of a regular file are unchanged by it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == LinkRule::refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(file.c_str(), flags));
    if (!fd) {
        out.error = errno;
        switch (errno) {
        case ENOENT: out.problem = FileProblem::missing; break;
        case ELOOP: out.problem = links == LinkRule::refuse ? FileProblem::link : FileProblem::unreadable; break;
        case ENXIO:
        case ENODEV:
        case EISDIR: out.problem = FileProblem::notRegular; break;
        default: out.problem = FileProblem::unreadable; break;
        }
        return out;
    }
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // changes meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.error = errno;
        out.problem = FileProblem::failed;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.problem = FileProblem::notRegular;
        return out;
    }
    // A file over the cap is refused before any read; when cutting, its size does not matter, as
    // the loop stops at the cap.
    if (!cut && static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        out.problem = FileProblem::tooLarge;
        return out;
    }
    std::string bytes;
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), maxBytes));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            out.problem = errno == EISDIR ? FileProblem::notRegular : FileProblem::failed;
            return out;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // With a cap of 100000, two full reads of 65536 give 131072 bytes, trimmed here to 100000.
        if (cut && bytes.size() >= maxBytes) {
            bytes.resize(maxBytes);
            break;
        }
        if (bytes.size() > maxBytes) { // grew while we read
            out.problem = FileProblem::tooLarge;
            return out;
        }
    }
    out.bytes = std::move(bytes);
    return out;
}

} // namespace

FileRead readFileChecked(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links) {
    return readRegularFile(file, maxBytes, links, false);
}

FileRead readFileStart(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links) {
    return readRegularFile(file, maxBytes, links, true);
}

std::optional<std::string> readFileLimited(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links) {
    return readFileChecked(file, maxBytes, links).bytes;
}

std::string fileProblemText(const FileRead& read, std::size_t maxBytes) {
    const auto why = [&](const char* what) {
        return read.error ? std::string(what) + " (" + std::strerror(read.error) + ")" : std::string(what);
    };
    switch (read.problem) {
    case FileProblem::missing: return "absent";
    case FileProblem::link: return "lien symbolique, non suivi";
    case FileProblem::notRegular: return "pas un fichier ordinaire (FIFO, dossier ou périphérique)";
    case FileProblem::unreadable: return why("illisible");
    case FileProblem::tooLarge: return "plus de " + std::to_string(maxBytes) + " octets";
    case FileProblem::failed: return why("lecture manquée");
    }
    return why("lecture manquée");
}

UniqueFd openForAppend(const std::filesystem::path& file, unsigned mode) {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one; with a reader it is refused by the check below.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY,
                       static_cast<mode_t>(mode)));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno says nothing about this refusal until it is set here.
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

} // namespace kestrion
