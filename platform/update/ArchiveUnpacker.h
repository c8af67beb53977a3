#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrion {

struct UnpackLimits {
    std::uint64_t maxTotalBytes = 2ull << 30; // unpacked contents
    std::size_t maxEntries = 200000;
};

struct UnpackResult {
    bool ok = false;
    std::string problem; // why nothing usable was unpacked
};

// Unpacks a tar archive (plain, gzip, xz, bzip2 or zstd) into `staging`, which
// must not exist yet. Refused, and the partial folder removed: an entry with an
// absolute name or a ".." part, a link whose target leaves the folder (a hard
// link to a link counts as that link where the hard link stands), a device, a
// FIFO or a socket, or contents past the limits. Owners are not restored and no
// set-id bit survives. With a `marker`, an empty file of that name is made in
// the folder before any entry (so a folder left half-made is still known as
// ours), and an entry of that name is refused.
UnpackResult unpackArchive(std::span<const std::uint8_t> archive, const std::filesystem::path& staging,
                           const UnpackLimits& limits = {}, const std::string& marker = {});

} // namespace kestrion
