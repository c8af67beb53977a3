#pragma once

#include "Kestrion/app/AppareilPresente.h"

#include <functional>
#include <memory>
#include <string>

class QMessageBox;
class QWidget;

namespace kestrion {

// The question and the explanation of the forget alert; the name stays as given.
std::string messageOubli(const std::string& nom);
inline constexpr const char* informationOubli = "To use it on Wi\u2011Fi again, plug in the cable.";

// The alert: plain text, "Forget" (the default, accepting) then "Cancel"
// (rejecting, and what Escape does).
std::unique_ptr<QMessageBox> alerteOubli(const std::string& nom, QWidget* parent = nullptr);

// Asks before forgetting a screen: window-modal on the active window (returns at
// once), else application-modal. `alors` runs with the screen only on "Forget".
void confirmerOubli(const AppareilPresente& appareil, std::function<void(const AppareilPresente&)> alors);

} // namespace kestrion
