#pragma once

#include "platform/login/LoginItem.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrion {

// What an autostart entry's status is read against.
struct AutostartEnvironment {
    // XDG_CURRENT_DESKTOP: desktop names separated by colons.
    std::string currentDesktop;
    // The executable a TryExec or Exec program names (absolute, or searched in PATH), if any.
    std::function<std::optional<std::filesystem::path>(const std::string&)> findExecutable;
    // Whether that executable is this program.
    std::function<bool(const std::filesystem::path&)> isThisProgram;
};

// The status of an entry's text, as the XDG autostart rules decide whether the
// desktop runs it: switched off (Hidden=true, X-GNOME-Autostart-enabled=false),
// not an application, or kept from the current desktops by OnlyShowIn/NotShowIn:
// not registered; a TryExec or Exec program that is missing or is not this program
// (it was moved): not found; this program without "--login-item": not registered.
// Enabled only when it runs this program with "--login-item".
LoginItemStatus autostartStatus(const std::string& text, const AutostartEnvironment& environment);

// `name` as the desktop finds it: an absolute path, or the first executable of that
// name in the colon-separated `searchPath`.
std::optional<std::filesystem::path> findExecutable(const std::string& name, const std::string& searchPath);

// Open at login as an XDG autostart entry. Registering writes a whole entry
// atomically over any other (temporary file, fsync, rename); unregistering
// removes it. Status: autostartStatus() of the entry's text; no entry is not
// registered, an unreadable one not found. Approval is never asked for.
class XdgAutostartItem final : public LoginItem {
public:
    static constexpr const char* loginItemArgument = "--login-item";

    // `entry`: the desktop file; `program`: what its Exec starts; `currentDesktop`:
    // none reads XDG_CURRENT_DESKTOP at each status.
    XdgAutostartItem(std::filesystem::path entry, std::filesystem::path program,
                     std::optional<std::string> currentDesktop = std::nullopt);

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
    std::optional<std::string> currentDesktop_;
};

// $XDG_CONFIG_HOME/autostart/kestrion.desktop (default ~/.config/autostart/).
std::filesystem::path autostartEntryPath();
// This running program (/proc/self/exe).
std::filesystem::path runningProgram();

} // namespace kestrion
