#pragma once

#include "platform/login/LoginItem.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrion {

// Open at login as an XDG autostart entry. Registering writes the entry
// atomically (temporary file, fsync, rename); unregistering removes it.
// Status: no entry, or one marked Hidden=true, is not registered; an entry
// whose Exec names an existing program is enabled; one whose program is gone
// (the program was moved) is not found. Approval is never asked for.
class XdgAutostartItem final : public LoginItem {
public:
    static constexpr const char* loginItemArgument = "--login-item";

    // `entry`: the desktop file; `program`: what its Exec starts.
    XdgAutostartItem(std::filesystem::path entry, std::filesystem::path program);

    LoginItemStatus status() override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    // The desktop's autostart settings are not one program we can name: nothing opens.
    bool openSettings() override { return false; }

    const std::filesystem::path& entry() const { return entry_; }

    // The entry's text for a program.
    static std::optional<std::string> entryText(const std::filesystem::path& program);
    // The program an entry's text starts: the first word of Exec, unquoted.
    static std::optional<std::filesystem::path> execProgram(const std::string& text);

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// $XDG_CONFIG_HOME/autostart/kestrion.desktop (default ~/.config/autostart/).
std::filesystem::path autostartEntryPath();
// This running program (/proc/self/exe).
std::filesystem::path runningProgram();

} // namespace kestrion
