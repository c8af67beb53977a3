#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

struct MonitorSeen {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// One pointer event as a client window saw it.
struct PointerEventSeen {
    enum class Kind { motion, press, release };
    Kind kind = Kind::motion;
    unsigned int button = 0; // 0 for a motion
    int rootX = 0;
    int rootY = 0;
    bool operator==(const PointerEventSeen&) const = default;
};
std::string describe(const PointerEventSeen& event);

// Another client of the X server: what RandR shows, and a window that records
// the pointer events reaching it.
class DesktopClient final {
public:
    // Null when the display does not answer.
    static std::unique_ptr<DesktopClient> connect(const std::string& display);
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;

    std::vector<MonitorSeen> monitors();

    // An override-redirect window over the rectangle, mapped and raised; false
    // when it did not show within two seconds.
    bool openWindow(int x, int y, int width, int height);
    // Draws a rectangle of one colour (0xRRGGBB) straight on the root window.
    void fill(int x, int y, int width, int height, unsigned long colour);
    // Pointer events that reached the window (a motion repeated at the same
    // spot counts once), waiting up to `limit` for at least `count` of them.
    std::vector<PointerEventSeen> pointerEvents(std::size_t count, std::chrono::milliseconds limit);

private:
    DesktopClient() = default;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kestrion::test
