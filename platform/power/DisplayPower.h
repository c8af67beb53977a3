#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// What keeping the desktop's displays awake needs from the platform: an
// idle-sleep block, a wake by user activity, the display's sleep state and
// the session's lock state.
class DisplayPower {
public:
    virtual ~DisplayPower() = default;

    struct Grant {
        std::uint32_t id = 0;  // non-zero when granted
        std::int32_t code = 0; // why not, when id is 0
    };

    // Stops the screen saver and display power saving until released.
    virtual Grant preventIdleSleep(const std::string& name) = 0;
    virtual void allowIdleSleep(std::uint32_t id) = 0;

    // Acts as if the person had touched the input devices: resets the screen
    // saver and turns the displays on. The id (possibly 0) is ended with endUserActivity.
    virtual Grant declareUserActivity(const std::string& name) = 0;
    virtual void endUserActivity(std::uint32_t id) = 0;

    virtual bool isMainDisplayAsleep() = 0;
    // The session's lock state; none when nobody can tell.
    virtual std::optional<bool> sessionLocked() = 0;
};

// Codes in Grant::code.
inline constexpr std::int32_t displayPowerNoService = -1; // neither X nor a session bus answered
inline constexpr std::int32_t displayPowerRefused = -2;   // the service answered with an error

// Where the real backend looks. Empty texts mean the usual places ($DISPLAY,
// the session bus and the system bus of the environment).
struct DisplayPowerPlaces {
    std::string display;
    std::string sessionBusAddress;
    std::string systemBusAddress;
};

// X screen-saver suspend and DPMS through XCB, the desktop's ScreenSaver
// inhibit on the session bus, logind's locked hint on the system bus.
std::shared_ptr<DisplayPower> makeDisplayPower(const DisplayPowerPlaces& places = {});

} // namespace kestrion
