#pragma once

#include <string>

namespace kestrion {

// The operating system's log. The text always goes as an argument, never as
// the format, so a '%' in a peer's name cannot be read as a directive.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(const std::string& text) = 0;
    // A failure, at the error level where the log has levels.
    virtual void writeError(const std::string& text) { write(text); }
};

// syslog(3) under the given subsystem; the category is kept in the ident
// ("kestrion.moteur") so lines of one category can be filtered.
class SyslogSystemLog final : public SystemLog {
public:
    SyslogSystemLog(std::string subsystem, std::string category);
    void write(const std::string& text) override;
    void writeError(const std::string& text) override;

private:
    void open();
    std::string subsystem_;
    std::string category_;
};

} // namespace kestrion
