#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kestrion::sim {

// Announces the screen on DNS-SD as the screen app does, by running
// avahi-publish-service (a child that ends with us): service "_kestrion._tcp",
// TXT "id", "name" and "tls=1".
class Announcer final {
public:
    Announcer() = default;
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // False (with why) when the program cannot be started.
    bool start(const std::string& instance, std::uint16_t port, const std::string& id, const std::string& name,
               std::string& error);
    void stop();
    bool running() const { return child_ > 0; }

private:
    pid_t child_ = -1;
};

} // namespace kestrion::sim
