/*
 * Gives out the analytics host and crash endpoint set at build time, each empty unless the build
 * defines it, and one shared logger for measurement.
 */
#include "Kestrion/measurement/MeasurementEndpoints.h"

#ifndef KESTRION_ANALYTICS_HOST
#define KESTRION_ANALYTICS_HOST ""
#endif
#ifndef KESTRION_CRASH_ENDPOINT
#define KESTRION_CRASH_ENDPOINT ""
#endif

namespace kestrion {

std::string analyticsEventsHost() { return KESTRION_ANALYTICS_HOST; }
std::string crashReportEndpoint() { return KESTRION_CRASH_ENDPOINT; }

std::shared_ptr<SystemLog> measurementLogger() {
    static const auto logger = std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion", "mesure");
    return logger;
}

} // namespace kestrion
