#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrion {

// The raw-text table of an enumeration whose raw values are its wire or
// report names. A specialisation lists every case in declaration order.
template <class E> struct RawNames;

template <class E>
concept HasRawNames = requires {
    RawNames<E>::table;
};

template <HasRawNames E> constexpr std::string_view rawValue(E value) {
    for (const auto& [e, name] : RawNames<E>::table)
        if (e == value) return name;
    return {};
}

// Exactly one of the raw values, same letter case; anything else gives nothing.
template <HasRawNames E> constexpr std::optional<E> fromRaw(std::string_view raw) {
    for (const auto& [e, name] : RawNames<E>::table)
        if (name == raw) return e;
    return std::nullopt;
}

template <HasRawNames E> constexpr auto allCases() {
    std::array<E, RawNames<E>::table.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RawNames<E>::table[i].first;
    return out;
}

} // namespace kestrion
