/*
 * Converts between bytes and base64 text by regrouping 8-bit bytes as 6-bit values. Both
 * directions share one alphabet: encoding indexes it directly, and decoding uses a reverse table
 * built from it at compile time, where -1 marks a character outside it.
 */
#include "kit/Base64.h"

#include <array>

namespace kestrion {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    for (auto& value : table) value = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr auto table = decodingTable();

} // namespace

std::string Base64::encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(alphabet[group >> 6 & 63]);
        text.push_back(alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The two bytes 0x4D 0x61 give the group 0x4D6100,
        // whose top three values 19, 22 and 4 become "TWE=".
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) group |= std::uint32_t(bytes[i + 1]) << 8;
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    // Only the last two characters can count as padding. An "=" anywhere else reaches the table,
    // finds -1 and fails the decoding.
    const std::size_t data = text.size() - padding;
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        const int value = table[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        // Old bits shifted out of the top do no harm, as at most the low 12 are still needed.
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits & 0xFF));
        }
    }
    return bytes;
}

} // namespace kestrion
