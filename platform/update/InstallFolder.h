#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrion {

// The program's own install folder (the one holding bin/kestrion) and the
// swap that replaces it with an unpacked update.
class InstallFolder {
public:
    explicit InstallFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The folder that holds the running program: the parent of its "bin"
    // folder, or nothing when the program does not sit in a "bin" folder (a
    // build tree is never swapped).
    static std::optional<InstallFolder> ofRunningProgram();

    const std::filesystem::path& path() const { return folder_; }
    // Where an update is unpacked: beside the folder, so the swap is a rename
    // on one file system.
    std::filesystem::path stagingPath() const;

    // The person may replace it: the folder lies below `personalRoot` (the home
    // folder), is named after the program ("kestrion…", any letter case), and it
    // and its parent are real folders (not links), owned by this account and
    // writable by it. A system package's folder (/usr, /opt) is not, nor a
    // shared prefix such as ~/.local.
    bool belongsToPerson(const std::filesystem::path& personalRoot, std::string* why = nullptr) const;

    // The empty file the updater makes at the top of every staging folder, so
    // that it removes only folders of its own making.
    static constexpr const char* stagingMarker = ".kestrion-staging";

    // Removes what an earlier update left at stagingPath(), only when it is the
    // updater's own: the install folder is the person's (belongsToPerson), and
    // the staging folder is a real folder owned by this account holding the
    // marker as a regular file of this account. Anything else stays untouched.
    // True when nothing is left there.
    bool removeStaging(const std::filesystem::path& personalRoot, std::string* why = nullptr) const;

    // Puts `staged` in the folder's place in one step and removes the old
    // contents. On failure the folder is as it was and `problem` says why.
    bool replaceWith(const std::filesystem::path& staged, std::string& problem) const;

private:
    std::filesystem::path folder_;
};

} // namespace kestrion
