#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion {

// The sign drawn in the tray icon and in sentences.
enum class Signe : std::uint8_t { repos, session, probleme };

inline constexpr std::array<Signe, 3> tousLesSignes{Signe::repos, Signe::session, Signe::probleme};

// "repos", "session", "probleme".
constexpr std::string_view rawValue(Signe signe) {
    switch (signe) {
    case Signe::repos: return "repos";
    case Signe::session: return "session";
    case Signe::probleme: return "probleme";
    }
    return {};
}

// Exactly one of the raw texts, same case; anything else gives nothing.
constexpr std::optional<Signe> signeDepuisTexte(std::string_view texte) {
    for (Signe signe : tousLesSignes)
        if (rawValue(signe) == texte) return signe;
    return std::nullopt;
}

// The name of the sign's template image among the program's resources:
// "signe-" + raw text + "-template". The interface loads it (QtGui is not ours here).
inline std::string nomImage(Signe signe) { return "signe-" + std::string(rawValue(signe)) + "-template"; }

} // namespace kestrion
