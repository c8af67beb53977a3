#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace kestrion::hostrun {

// Follows the engine log file as it grows and hands each new line over, so a
// headless run shows the engine's journal on standard output. A rotation
// (the file moved aside, a new one begun) is followed without losing lines.
class LogFollower final {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // Lines already in the file are skipped.
    LogFollower(std::filesystem::path file, LineHandler onLine);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Reads what is left and stops.
    void stop();

private:
    void run();
    bool readAvailable(int fd, std::string& partial);

    std::filesystem::path file_;
    LineHandler onLine_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace kestrion::hostrun
