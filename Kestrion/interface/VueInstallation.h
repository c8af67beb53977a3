#pragma once

#include "Kestrion/app/ActionsMac.h"
#include "Kestrion/app/EtapeInstallation.h"
#include "Kestrion/app/ReglagesPresentation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion {

// The privacy panes the installation steps point to.
inline constexpr std::string_view voletEnregistrementEcran =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr std::string_view voletAccessibilite =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// What the installation window shows at one step, as plain values.
struct ContenuInstallation {
    enum class Icone { application, avertissement, coche };

    Icone icone = Icone::application;
    bool ligneEcranAllume = false; // "Screen recording is on" above the title
    std::string titre;
    std::string explication;
    // At the ready step, the sentence's second line, ending in the menu-bar sign and ".".
    std::optional<std::string> suitePret;
    bool caseOuvrirAuDemarrage = false;
    bool caseCochee = false;
    std::string boutonPrincipal;
    bool principalParDefaut = false; // Return presses the main button
    bool plusTard = false;
};

// The installation window's content for one step; rebuilt by its controller at
// every change and reporting through the actions and `fermer`.
struct VueInstallation {
    EtapeInstallation etape;
    bool pencil = false;
    bool ouvrirAuDemarrage = false;
    std::shared_ptr<ReglagesPresentation> reglages;
    ActionsMac actions;
    std::function<void()> fermer;
    // Opens a privacy pane. The desktop grants capture and input itself, so on
    // X11 this opens nothing; the steps still show their button.
    std::function<void(std::string_view url)> ouvrirVolet;

    ContenuInstallation contenu() const;

    // The controls.
    void principal() const;
    void plusTard() const;
    void cocherOuvrirAuDemarrage(bool coche) const;
};

} // namespace kestrion
