/*
 * Decides by plain text inspection, without a full URL parser, whether an address is acceptable.
 */
#include "platform/url/UrlOpener.h"

namespace kestrion {

bool isSecureWebAddress(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.substr(0, scheme.size()) != scheme) return false;
    for (char ch : address) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters.
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    std::string_view rest = address.substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.find('@') != std::string_view::npos) return false;
    return true;
}

} // namespace kestrion
