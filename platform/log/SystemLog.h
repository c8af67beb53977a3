#pragma once

#include <chrono>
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

// The system log socket, each line its own datagram tagged with its category
// ("kestrion.moteur", "kestrion.mesure", …) and the process id, so the lines
// of one category can be read alone (`journalctl -t kestrion.mesure`).
// syslog(3) is not used: its ident is one for the whole process.
class SyslogSystemLog final : public SystemLog {
public:
    SyslogSystemLog(std::string subsystem, std::string category);
    void write(const std::string& text) override;
    void writeError(const std::string& text) override;

    const std::string& tag() const { return tag_; }

    // Where the lines go: /dev/log, or the path in this variable (read once,
    // at the first line), for tests.
    static constexpr const char* socketVariable = "KESTRION_SYSLOG_SOCKET";
    // Severities of syslog: notice for ordinary lines, error for failures.
    static constexpr int notice = 5;
    static constexpr int error = 3;

    // "<PRI>Mmm dd hh:mm:ss tag[pid]: text", facility user, local time.
    static std::string datagram(const std::string& tag, long pid, int severity, const std::string& text,
                                std::chrono::system_clock::time_point at);

private:
    void send(int severity, const std::string& text) const;
    std::string subsystem_;
    std::string tag_;
};

} // namespace kestrion
