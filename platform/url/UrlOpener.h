#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// Opens a web address with the desktop's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // false: nothing was opened.
    virtual bool open(const std::string& address) = 0;
};

// "https://" followed by a host and optionally a path, with no blank or
// control character anywhere: the only form the program hands to the desktop.
bool isSecureWebAddress(std::string_view address);

// Records what it was asked to open; for tests.
class RecordingUrlOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    bool open(const std::string& address) override {
        opened.push_back(address);
        return true;
    }
};

// QDesktopServices; needs a running QGuiApplication.
std::unique_ptr<UrlOpener> makeDesktopUrlOpener();

} // namespace kestrion
