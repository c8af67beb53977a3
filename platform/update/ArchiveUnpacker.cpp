#include "platform/update/ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace kestrion {

namespace {

namespace fs = std::filesystem;
using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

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

UnpackResult fail(const fs::path& staging, std::string problem) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return UnpackResult{false, std::move(problem)};
}

} // namespace

UnpackResult unpackArchive(std::span<const std::uint8_t> archive, const fs::path& staging, const UnpackLimits& limits) {
    std::error_code ec;
    if (fs::exists(staging, ec) || !fs::create_directories(staging, ec)) {
        return UnpackResult{false, "the staging folder " + staging.string() + " could not be made fresh"};
    }
    fs::permissions(staging,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);

    ReadPtr reader(archive_read_new(), &archive_read_free);
    WritePtr writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) return fail(staging, "the archive library could not start");
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_zstd(reader.get());
    // Names are checked below and written under `staging` (absolute); the library
    // still refuses to write through a link or a ".." of its own.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
        return fail(staging, std::string("not a readable archive: ") + archive_error_string(reader.get()));
    }

    std::uint64_t total = 0;
    std::size_t entries = 0;
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return fail(staging, std::string("the archive is damaged: ") + archive_error_string(reader.get()));
        }
        if (++entries > limits.maxEntries) return fail(staging, "the archive holds too many entries");
        const char* rawName = archive_entry_pathname(entry);
        auto name = safeRelative(rawName);
        if (!name) return fail(staging, std::string("entry \"") + (rawName ? rawName : "") + "\" leaves the folder");
        if (name->empty()) continue; // the archive's own top folder, "./"

        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (hardlink) {
            auto target = safeRelative(hardlink);
            if (!target || target->empty())
                return fail(staging, "hard link \"" + *name + "\" points out of the folder");
            archive_entry_set_hardlink(entry, (staging / *target).c_str());
        } else if (type == AE_IFLNK) {
            if (!linkStaysInside(*name, archive_entry_symlink(entry))) {
                return fail(staging, "link \"" + *name + "\" points out of the folder");
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(staging, "entry \"" + *name + "\" is neither a file, a folder nor a link");
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
            if (total > limits.maxTotalBytes) return fail(staging, "the archive unpacks past its size limit");
        }
        // Owner rights always, never set-id or sticky bits, nothing writable by others.
        const mode_t perm = archive_entry_perm(entry);
        archive_entry_set_perm(entry, (perm & 0755) | (type == AE_IFDIR ? 0700 : 0600));
        archive_entry_set_pathname(entry, (staging / *name).c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return fail(staging, "entry \"" + *name + "\" could not be written: " + archive_error_string(writer.get()));
        }
        if (type == AE_IFREG && !hardlink) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            std::uint64_t written = 0;
            for (;;) {
                const int b = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (b == ARCHIVE_EOF) break;
                if (b != ARCHIVE_OK) {
                    return fail(staging, "entry \"" + *name + "\" is damaged: " + archive_error_string(reader.get()));
                }
                written += size;
                if (written > limits.maxTotalBytes) return fail(staging, "the archive unpacks past its size limit");
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return fail(staging,
                                "entry \"" + *name + "\" could not be written: " + archive_error_string(writer.get()));
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return fail(staging,
                        "entry \"" + *name + "\" could not be finished: " + archive_error_string(writer.get()));
        }
        any = true;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail(staging,
                    std::string("the unpacked folder could not be closed: ") + archive_error_string(writer.get()));
    }
    if (!any) return fail(staging, "the archive is empty");
    return UnpackResult{true, {}};
}

} // namespace kestrion
