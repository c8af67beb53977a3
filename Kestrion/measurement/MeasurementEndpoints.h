#pragma once

#include "platform/log/SystemLog.h"

#include <memory>
#include <string>

namespace kestrion {

// The hosts measurement may reach, as the build names them; empty: none.
std::string analyticsEventsHost();
std::string crashReportEndpoint();

// The system log under "com.quillhaven.kestrion", category "mesure"; made on first use.
std::shared_ptr<SystemLog> measurementLogger();

} // namespace kestrion
