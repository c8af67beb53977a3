#include "platform/log/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrion {

namespace {

constexpr int facilityUser = 1;
// Past this a datagram may not fit the socket's buffer; such a line goes cut.
constexpr std::size_t maxDatagramBytes = 60 * 1024;

// One connected datagram socket for the whole process, opened again when the
// log daemon restarts. Sends never wait: a line the daemon cannot take now is
// lost rather than stall the caller.
class LogSocket {
public:
    static LogSocket& shared() {
        // Never destroyed: lines may be written while the process ends.
        static auto* socket = new LogSocket();
        return *socket;
    }

    void send(const std::string& datagram) {
        std::lock_guard guard(lock_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !connect()) return;
            if (::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE) return;
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    LogSocket() {
        const char* chosen = std::getenv(SyslogSystemLog::socketVariable);
        path_ = chosen && *chosen ? chosen : "/dev/log";
    }

    bool connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
};

} // namespace

SyslogSystemLog::SyslogSystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), tag_("kestrion." + category) {}

std::string SyslogSystemLog::datagram(const std::string& tag, long pid, int severity, const std::string& text,
                                      std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char head[64];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", facilityUser * 8 + severity,
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = head;
    out += tag;
    out += '[';
    out += std::to_string(pid);
    out += "]: ";
    out += text;
    if (out.size() > maxDatagramBytes) out.resize(maxDatagramBytes);
    return out;
}

void SyslogSystemLog::send(int severity, const std::string& text) const {
    LogSocket::shared().send(
        datagram(tag_, static_cast<long>(::getpid()), severity, text, std::chrono::system_clock::now()));
}

void SyslogSystemLog::write(const std::string& text) { send(notice, text); }

void SyslogSystemLog::writeError(const std::string& text) { send(error, text); }

} // namespace kestrion
