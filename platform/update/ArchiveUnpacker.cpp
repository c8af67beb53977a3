#include "platform/update/ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace kestrion {

namespace {

namespace fs = std::filesystem;
using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Keeps empty parts, so "a//b/" gives "a", "", "b" and ""; callers skip them. The result has at
// least one part, even for an empty path.
std::vector<std::string> splitParts(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// The entry's name relative to the staging folder with "." and empty parts
// dropped; nothing when it is absolute or has a ".." part.
std::optional<std::string> safeRelative(const char* raw) {
    if (!raw) return std::nullopt;
    const std::string name(raw);
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::string out;
    for (const auto& part : splitParts(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    // "./a//b" becomes "a/b", while "./" becomes an empty string, which callers must tell apart
    // from a refusal.
    return out;
}

// A symbolic link stays inside when its target, read from the link's own
// folder, never climbs above the staging folder. ".." is taken only before the
// first name: after a name that may itself be a link, ".." would climb from
// wherever that link leads, which a reading of the text cannot tell.
bool linkStaysInside(const std::string& linkName, const char* rawTarget) {
    if (!rawTarget || rawTarget[0] == '\0' || rawTarget[0] == '/') return false;
    std::vector<std::string> parts = splitParts(linkName);
    parts.pop_back(); // the link itself
    // Depth counts the folders between the staging folder and the current position. For the link
    // "a/b/l" it starts at 2: "../../c" goes 1, 0, 1 and passes, "../../../c" fails at the third
    // "..", and "x/../c" fails because ".." follows a name.
    std::size_t depth = 0;
    for (const auto& p : parts) {
        if (!p.empty() && p != ".") ++depth;
    }
    bool named = false;
    for (const auto& part : splitParts(rawTarget)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (named || depth == 0) return false;
            --depth;
        } else {
            named = true;
            ++depth;
        }
    }
    return true;
}

// The removal's own error is dropped so that the caller gets the problem that stopped the
// unpacking.
UnpackResult fail(const fs::path& staging, std::string problem) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return UnpackResult{false, std::move(problem)};
}

// Why an entry may not be written, beside its name; empty when it may (a hard
// link is then pointed at its target under the staging folder).
std::string checkEntry(archive_entry* entry, const std::string& name, const fs::path& staging) {
    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hardlink) {
        auto target = safeRelative(hardlink);
        if (!target || target->empty()) return "hard link \"" + name + "\" points out of the folder";
        // A hard link to a symbolic link is that link again, read from where
        // the hard link stands: its target must stay inside from there too.
        struct stat st {};
        const fs::path at = staging / *target;
        if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const fs::path linked = fs::read_symlink(at, ec);
            if (ec || !linkStaysInside(name, linked.c_str())) {
                return "hard link \"" + name + "\" to a link points out of the folder";
            }
        }
        archive_entry_set_hardlink(entry, at.c_str());
    } else if (type == AE_IFLNK) {
        if (!linkStaysInside(name, archive_entry_symlink(entry)))
            return "link \"" + name + "\" points out of the folder";
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return "entry \"" + name + "\" is neither a file, a folder nor a link";
    }
    return {};
}

// One unpacking: the archive read from memory, the entries written under the
// staging folder.
class Unpacking {
public:
    Unpacking(const fs::path& staging, const UnpackLimits& limits)
        : staging_(staging), limits_(limits), reader_(archive_read_new(), &archive_read_free),
          writer_(archive_write_disk_new(), &archive_write_free) {}

    // A fresh staging folder, with `marker` in it when one is named.
    std::optional<UnpackResult> makeFolder(const std::string& marker) {
        std::error_code ec;
        if (fs::exists(staging_, ec) || !fs::create_directories(staging_, ec)) {
            return UnpackResult{false, "the staging folder " + staging_.string() + " could not be made fresh"};
        }
        fs::permissions(staging_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        ec);
        if (!marker.empty()) {
            const int fd = ::open((staging_ / marker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  0600);
            if (fd < 0) return fail(staging_, "the staging folder could not be marked as the updater's");
            ::close(fd);
        }
        return std::nullopt;
    }

    std::optional<UnpackResult> open(std::span<const std::uint8_t> archive) {
        if (!reader_ || !writer_) return fail(staging_, "the archive library could not start");
        archive_read_support_format_tar(reader_.get());
        archive_read_support_filter_gzip(reader_.get());
        archive_read_support_filter_xz(reader_.get());
        archive_read_support_filter_bzip2(reader_.get());
        archive_read_support_filter_zstd(reader_.get());
        // Names are checked below and written under `staging` (absolute); the library
        // still refuses to write through a link or a ".." of its own.
        archive_write_disk_set_options(writer_.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_PERM |
                                                          ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);
        if (archive_read_open_memory(reader_.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
            return fail(staging_, std::string("not a readable archive: ") + archive_error_string(reader_.get()));
        }
        return std::nullopt;
    }

    // Every entry, then the end. The result once it is known.
    UnpackResult entries(const std::string& marker) {
        bool any = false;
        for (;;) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(reader_.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                return fail(staging_, std::string("the archive is damaged: ") + archive_error_string(reader_.get()));
            }
            if (++entries_ > limits_.maxEntries) return fail(staging_, "the archive holds too many entries");
            const char* rawName = archive_entry_pathname(entry);
            auto name = safeRelative(rawName);
            if (!name)
                return fail(staging_, std::string("entry \"") + (rawName ? rawName : "") + "\" leaves the folder");
            if (name->empty()) continue; // the archive's own top folder, "./"
            if (!marker.empty() && *name == marker) {
                return fail(staging_, "entry \"" + *name + "\" has the name of the updater's mark");
            }
            if (auto refused = checkEntry(entry, *name, staging_); !refused.empty()) return fail(staging_, refused);
            if (auto failed = write(entry, *name)) return *failed;
            any = true;
        }
        if (archive_write_close(writer_.get()) != ARCHIVE_OK) {
            return fail(staging_,
                        std::string("the unpacked folder could not be closed: ") + archive_error_string(writer_.get()));
        }
        if (!any) return fail(staging_, "the archive is empty");
        return UnpackResult{true, {}};
    }

private:
    std::optional<UnpackResult> write(archive_entry* entry, const std::string& name) {
        const mode_t type = archive_entry_filetype(entry);
        const bool hardlink = archive_entry_hardlink(entry) != nullptr;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            total_ += static_cast<std::uint64_t>(archive_entry_size(entry));
            if (total_ > limits_.maxTotalBytes) return fail(staging_, "the archive unpacks past its size limit");
        }
        // Owner rights always, never set-id or sticky bits, nothing writable by others.
        const mode_t perm = archive_entry_perm(entry);
        archive_entry_set_perm(entry, (perm & 0755) | (type == AE_IFDIR ? 0700 : 0600));
        archive_entry_set_pathname(entry, (staging_ / name).c_str());

        if (archive_write_header(writer_.get(), entry) != ARCHIVE_OK) {
            return fail(staging_,
                        "entry \"" + name + "\" could not be written: " + archive_error_string(writer_.get()));
        }
        if (type == AE_IFREG && !hardlink) {
            if (auto failed = copyData(name)) return failed;
        }
        if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) {
            return fail(staging_,
                        "entry \"" + name + "\" could not be finished: " + archive_error_string(writer_.get()));
        }
        return std::nullopt;
    }

    std::optional<UnpackResult> copyData(const std::string& name) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        std::uint64_t written = 0;
        for (;;) {
            const int b = archive_read_data_block(reader_.get(), &block, &size, &offset);
            if (b == ARCHIVE_EOF) return std::nullopt;
            if (b != ARCHIVE_OK) {
                return fail(staging_, "entry \"" + name + "\" is damaged: " + archive_error_string(reader_.get()));
            }
            written += size;
            if (written > limits_.maxTotalBytes) return fail(staging_, "the archive unpacks past its size limit");
            if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK) {
                return fail(staging_,
                            "entry \"" + name + "\" could not be written: " + archive_error_string(writer_.get()));
            }
        }
    }

    const fs::path& staging_;
    const UnpackLimits& limits_;
    ReadPtr reader_;
    WritePtr writer_;
    std::uint64_t total_ = 0;
    std::size_t entries_ = 0;
};

} // namespace

UnpackResult unpackArchive(std::span<const std::uint8_t> archive, const fs::path& staging, const UnpackLimits& limits,
                           const std::string& marker) {
    Unpacking unpacking(staging, limits);
    if (auto failed = unpacking.makeFolder(marker)) return *failed;
    if (auto failed = unpacking.open(archive)) return *failed;
    return unpacking.entries(marker);
}

} // namespace kestrion
