#pragma once

#include "platform/socket/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion {

// Written aside in the same folder, flushed, then renamed over the file, so a
// reader sees the old bytes or the new ones, never a part. Folders made on
// the way get `folderMode`. False when any step fails, errno telling why; the
// old file stays.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0600,
                         unsigned folderMode = 0700);

// The folder and any missing parents, each made with `mode`; true when the
// path ends up a folder (errno telling why not).
bool makeFolders(const std::filesystem::path& folder, unsigned mode = 0700);

// Whether a symbolic link as the file's last component is read through.
enum class LinkRule : std::uint8_t { refuse, follow };

// Why a file was not read.
enum class FileProblem : std::uint8_t {
    missing,    // nothing at the path (or a link to nothing)
    link,       // a symbolic link where none is taken
    notRegular, // a FIFO, a folder, a device, a socket
    unreadable, // refused by the system (access rights, a folder on the way that is a file...)
    tooLarge,   // past the cap
    failed,     // the read itself went wrong
};

struct FileRead {
    std::optional<std::string> bytes;          // the whole file, when it could be read
    FileProblem problem = FileProblem::failed; // meaningful only without bytes
    int error = 0;                             // errno of the failing step, 0 when none applies
};

// Every file the program reads goes through here: opened without blocking (a
// FIFO or a device at the path is refused, never waited on), checked to be a
// regular file once open, and read whole only when it holds at most `maxBytes`.
FileRead readFileChecked(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links = LinkRule::refuse);

// The same, but a longer file gives its first `maxBytes` (kernel attributes say
// 4096 bytes whatever they hold, and a file without end has no size).
FileRead readFileStart(const std::filesystem::path& file, std::size_t maxBytes, LinkRule links = LinkRule::refuse);

// The whole file when it is a regular file of at most `maxBytes`; nothing otherwise.
std::optional<std::string> readFileLimited(const std::filesystem::path& file, std::size_t maxBytes,
                                           LinkRule links = LinkRule::refuse);

// "un FIFO ou un dossier, pas un fichier", "illisible (Permission denied)"...:
// why the read gave nothing, for log lines.
std::string fileProblemText(const FileRead& read, std::size_t maxBytes);

// A descriptor to append to a regular file, made with `mode` when missing; the
// same rules as the reads (no waiting on a FIFO, no link, nothing but a regular
// file). Invalid with errno set otherwise (EFTYPE-like cases give EINVAL).
UniqueFd openForAppend(const std::filesystem::path& file, unsigned mode = 0600);
// Writes every byte (retrying short writes); false with errno on failure.
bool writeAll(int fd, std::string_view bytes);

} // namespace kestrion
