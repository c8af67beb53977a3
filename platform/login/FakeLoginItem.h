/*
 * Stands in for the desktop's login items with plain in-memory state: registering or unregistering
 * moves the current status to a preset outcome, which the next status query returns, unless a
 * preset failure is handed back instead.
 */
#pragma once

#include "platform/login/LoginItem.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// Answers what the test sets and records the calls in order.
class FakeLoginItem final : public LoginItem {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    // What a successful register or unregister leaves.
    LoginItemStatus afterRegister = LoginItemStatus::enabled;
    LoginItemStatus afterUnregister = LoginItemStatus::notRegistered;
    // While set, registering returns this text and leaves current as it was; it stays in force
    // until the test clears it.
    std::optional<std::string> registerFailure;
    std::optional<std::string> unregisterFailure;
    // Holds short names: registerItem() is recorded as "register".
    std::vector<std::string> calls;

    LoginItemStatus status() override {
        calls.push_back("status");
        return current;
    }
    std::optional<std::string> registerItem() override {
        calls.push_back("register");
        if (!registerFailure) current = afterRegister;
        return registerFailure;
    }
    std::optional<std::string> unregisterItem() override {
        calls.push_back("unregister");
        if (!unregisterFailure) current = afterUnregister;
        return unregisterFailure;
    }
    bool openSettings() override {
        calls.push_back("openSettings");
        return false;
    }
};

} // namespace kestrion
