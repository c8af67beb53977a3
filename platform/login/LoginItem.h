#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion {

// The program's own entry among the desktop's login items.
enum class LoginItemStatus : std::uint8_t { notRegistered, enabled, requiresApproval, notFound };

constexpr std::string_view rawValue(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered: return "notRegistered";
    case LoginItemStatus::enabled: return "enabled";
    case LoginItemStatus::requiresApproval: return "requiresApproval";
    case LoginItemStatus::notFound: return "notFound";
    }
    return {};
}

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() = 0;
    // None on success, else the failure's description.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
    // The desktop's own list of login items; false when it has none to open.
    virtual bool openSettings() = 0;
};

} // namespace kestrion
