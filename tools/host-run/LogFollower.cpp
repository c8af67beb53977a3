/*
 * Polls a log file from a thread of its own and hands its lines to a handler on that same thread.
 * Each pass of run checks the path, opens or changes the file if needed, and lets readAvailable
 * cut the new bytes into lines. An unfinished line waits in partial for the next pass.
 */
#include "tools/host-run/LogFollower.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion::hostrun {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(50);
// A line this long without its line feed is handed over as it is.
constexpr std::size_t longestLine = 1 << 20;

} // namespace

LogFollower::LogFollower(std::filesystem::path file, LineHandler onLine)
    : file_(std::move(file)), onLine_(std::move(onLine)) {
    thread_ = std::thread([this] { run(); });
}

LogFollower::~LogFollower() { stop(); }

void LogFollower::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

bool LogFollower::readAvailable(int fd, std::string& partial) {
    char buffer[65536];
    bool any = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return any;
        any = true;
        partial.append(buffer, static_cast<std::size_t>(n));
        // With "ab" left over, reading "c\nde" hands over "abc" and keeps "de".
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
            onLine_(partial.substr(start, end - start));
        partial.erase(0, start);
        if (partial.size() > longestLine) {
            onLine_(partial);
            partial.clear();
        }
    }
}

void LogFollower::run() {
    int fd = -1;
    ino_t inode = 0;
    std::string partial;
    bool first = true;
    for (;;) {
        // Taken before the reading, so one whole pass still follows the request to stop.
        const bool last = stopping_.load();
        struct stat now {};
        const bool exists = ::stat(file_.c_str(), &now) == 0;
        // While the path is missing, the open file goes on being read; only a new inode ends it.
        if (fd >= 0 && exists && now.st_ino != inode) {
            // Rotated: what the old file still holds comes first.
            readAvailable(fd, partial);
            if (!partial.empty()) onLine_(partial);
            partial.clear();
            ::close(fd);
            fd = -1;
        }
        if (fd < 0 && exists) {
            fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                inode = now.st_ino;
                // Only a file found on the first pass is entered at its end. One that appears
                // later is read from its beginning.
                if (first) ::lseek(fd, 0, SEEK_END);
            }
        }
        first = false;
        if (fd >= 0) readAvailable(fd, partial);
        if (last) break;
        std::this_thread::sleep_for(pollInterval);
    }
    if (!partial.empty()) onLine_(partial);
    if (fd >= 0) ::close(fd);
}

} // namespace kestrion::hostrun
