/*
 * Hands an address to the desktop through Qt, but only after it passes the shared HTTPS check and
 * Qt's strict parsing.
 */
#include "platform/url/UrlOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace kestrion {

namespace {
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& address) override {
        if (!isSecureWebAddress(address)) return false;
        // StrictMode makes Qt reject malformed addresses instead of repairing them.
        QUrl url(QString::fromStdString(address), QUrl::StrictMode);
        if (!url.isValid()) return false;
        return QDesktopServices::openUrl(url);
    }
};
} // namespace

std::unique_ptr<UrlOpener> makeDesktopUrlOpener() { return std::make_unique<DesktopUrlOpener>(); }

} // namespace kestrion
