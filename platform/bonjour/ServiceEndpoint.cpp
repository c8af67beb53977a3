/*
 * Writes service and address endpoints as single-line text for logs. A service name is walked byte
 * by byte: separators get a backslash, valid UTF-8 is copied, and control or malformed bytes
 * become decimal escapes. Type, domain and host go through a stricter rule that escapes everything
 * outside printable ASCII.
 */
#include "platform/bonjour/ServiceEndpoint.h"

namespace kestrion {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3, the first byte of "é", starts with the bits 110 and so
    // means 2. A stray continuation byte gives 0, as does a sequence cut off by the end of the
    // string.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII; C0 AE would be a second spelling of
    // the dot.
    if (len == 2 && c < 0xC2) return 0;
    return len;
}

// Pads to three digits, so a digit that follows cannot be read as part of the escape: a line feed
// becomes \010.
void appendDecimalEscape(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + c / 100);
    out += static_cast<char>('0' + (c / 10) % 10);
    out += static_cast<char>('0' + c % 10);
}

} // namespace

std::string endpointText(const ServiceEndpoint& endpoint) {
    std::string out;
    const std::string& n = endpoint.name;
    for (std::size_t i = 0; i < n.size();) {
        const auto c = static_cast<unsigned char>(n[i]);
        if (c == '.' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            appendDecimalEscape(out, c);
            ++i;
            continue;
        }
        std::size_t len = utf8Length(n, i);
        if (len == 0) {
            appendDecimalEscape(out, c);
            // Skips one byte only, so valid text after a broken byte is still copied.
            ++i;
            continue;
        }
        // U+0080..U+009F and the line and paragraph separators also break lines.
        const std::string seq = n.substr(i, len);
        if ((len == 2 && c == 0xC2 && static_cast<unsigned char>(n[i + 1]) < 0xA0) || seq == "\u2028" ||
            seq == "\u2029") {
            // Each byte is escaped by itself: U+0085 is C2 85 and becomes \194\133.
            for (char b : seq) appendDecimalEscape(out, static_cast<unsigned char>(b));
        } else {
            out += seq;
        }
        i += len;
    }
    // Leaves dots alone, since in a type or domain they separate the labels.
    auto tail = [](const std::string& part) {
        std::string t;
        for (char ch : part) {
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0x7F || u >= 0x80 || ch == '\\') {
                appendDecimalEscape(t, u);
            } else {
                t += ch;
            }
        }
        return t;
    };
    out += '.';
    out += tail(endpoint.type);
    out += '.';
    out += tail(endpoint.domain.empty() ? "local" : endpoint.domain);
    // A domain given as "local." already ends in the dot and gets no second one.
    if (out.back() != '.') out += '.';
    return out;
}

} // namespace kestrion

#include "platform/bonjour/NetworkEndpoint.h"

namespace kestrion {

std::string endpointText(const HostPortEndpoint& endpoint) {
    std::string host;
    for (char ch : endpoint.host) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || u >= 0x80 || ch == '\\') {
            host += '\\';
            host += static_cast<char>('0' + u / 100);
            host += static_cast<char>('0' + (u / 10) % 10);
            host += static_cast<char>('0' + u % 10);
        } else {
            host += ch;
        }
    }
    // Only an IPv6 host contains a colon. The brackets set it apart from the port: fe80::1%wlan0
    // with port 7000 becomes "[fe80::1%wlan0]:7000".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port);
}

std::string endpointText(const NetworkEndpoint& endpoint) {
    return std::visit([](const auto& e) { return endpointText(e); }, endpoint);
}

} // namespace kestrion
