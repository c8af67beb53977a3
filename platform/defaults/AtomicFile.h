#pragma once

#include <cstddef>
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

// The whole file when it is a regular file of at most `maxBytes`; nothing otherwise.
std::optional<std::string> readFileLimited(const std::filesystem::path& file, std::size_t maxBytes);

} // namespace kestrion
