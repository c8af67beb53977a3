#include "platform/log/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace kestrion {

SyslogSystemLog::SyslogSystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SyslogSystemLog::open() {
    // openlog keeps the pointer it is given: the ident must live for the process.
    static std::once_flag once;
    static std::string ident;
    std::call_once(once, [this] {
        ident = "kestrion." + category_;
        openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    });
}

void SyslogSystemLog::write(const std::string& text) {
    open();
    syslog(LOG_NOTICE, "%s", text.c_str());
}

void SyslogSystemLog::writeError(const std::string& text) {
    open();
    syslog(LOG_ERR, "%s", text.c_str());
}

} // namespace kestrion
