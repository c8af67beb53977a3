#include "kit/TelemetryLedger.h"

namespace kestrion {

double TelemetryLedger::nowSeconds() const { return std::chrono::duration<double>(now().time_since_epoch()).count(); }

bool TelemetryLedger::markInstalled() const {
    if (defaults->value(installedAtKey)) return false;
    defaults->set(installedAtKey, nowSeconds());
    return true;
}

bool TelemetryLedger::markFirstFrame() const {
    if (defaults->boolean(firstFrameShownKey).value_or(false)) return false;
    defaults->set(firstFrameShownKey, true);
    return true;
}

std::optional<double> TelemetryLedger::secondsSinceInstall() const {
    double installed = defaults->number(installedAtKey).value_or(0);
    // Written as a negated test so that a NaN also counts as no install time, along with a
    // missing, zero or negative value.
    if (!(installed > 0)) return std::nullopt;
    double age = nowSeconds() - installed;
    // A clock set back after install gives 0, not a negative age.
    return age < 0 ? 0 : age;
}

std::int64_t TelemetryLedger::countSession() const {
    std::int64_t count = sessionCount() + 1;
    defaults->set(sessionCountKey, count);
    return count;
}

std::int64_t TelemetryLedger::sessionCount() const { return defaults->integer(sessionCountKey).value_or(0); }

} // namespace kestrion
