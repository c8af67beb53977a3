#pragma once

#include "platform/events/EventPoster.h"
#include "platform/events/ScrollAccumulator.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// What the uinput backend needs from the desktop around it.
class DesktopProbe {
public:
    virtual ~DesktopProbe() = default;
    // The rectangle every monitor together spans (the X root window).
    virtual DisplayRect desktop() = 0;
    virtual std::optional<DisplayPoint> pointerLocation() = 0;
    // Sets the named absolute device's coordinate transformation matrix; false
    // while the desktop does not know the device yet.
    virtual bool mapDevice(const std::string& deviceName, const std::array<float, 9>& matrix) = 0;
};

// The X desktop: root geometry, pointer, and the XInput coordinate
// transformation matrix of a device.
std::unique_ptr<DesktopProbe> makeXDesktopProbe(const std::string& displayName);

// One evdev event as the kernel's input_event carries it, without the time.
struct EvdevEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const EvdevEvent&) const = default;
};

// A pen tablet (pressure, tilt, proximity) and a pointer (absolute position, the
// two buttons, high-resolution wheels, the ten keys) made through /dev/uinput.
class UinputEventPoster final : public EventPoster {
public:
    static constexpr const char* penName = "Kestrion pen";
    static constexpr const char* pointerName = "Kestrion pointer";
    static constexpr std::int32_t absMax = 32767;
    static constexpr std::int32_t pressureMax = 4095;
    static constexpr std::int32_t tiltMaxDegrees = 90;
    // High-resolution wheel units per notch, as the kernel defines them, and the
    // pixels a notch stands for (the same as the XTest backend's).
    static constexpr std::int64_t hiResPerNotch = 120;
    static constexpr std::int64_t pixelsPerNotch = 50;

    // Whether /dev/uinput can be opened for writing here.
    static bool available();
    // Makes both devices; null when /dev/uinput refuses.
    static std::unique_ptr<UinputEventPoster> create(std::unique_ptr<DesktopProbe> probe);

    // Writes to already open descriptors (a pipe in tests); takes them over.
    UinputEventPoster(int penFD, int pointerFD, std::unique_ptr<DesktopProbe> probe);
    ~UinputEventPoster() override;
    UinputEventPoster(const UinputEventPoster&) = delete;
    UinputEventPoster& operator=(const UinputEventPoster&) = delete;

    bool post(const PostedEvent& event) override;
    std::optional<DisplayPoint> pointerLocation() override;
    void aimAt(const DisplayRect& target) override;

    // The rectangle the absolute axes span now: the target once the desktop
    // confined the devices to it, else the whole desktop.
    DisplayRect area() const { return area_; }
    // The transformation that confines a device spanning `desktop` to `area`.
    static std::array<float, 9> transformationMatrix(const DisplayRect& area, const DisplayRect& desktop);
    // The evdev frames that stand for an event, given the area the axes span and
    // whether the pen is in proximity (updated).
    std::vector<EvdevEvent> penEvents(const PostedEvent& event);
    std::vector<EvdevEvent> pointerEvents(const PostedEvent& event);

private:
    struct Device {
        int fd = -1;
        bool created = false;
    };
    bool write(const Device& device, const std::vector<EvdevEvent>& events);
    std::int32_t absX(double x) const;
    std::int32_t absY(double y) const;
    void position(std::vector<EvdevEvent>& out, DisplayPoint p) const;

    Device pen_;
    Device pointer_;
    std::unique_ptr<DesktopProbe> probe_;
    DisplayRect area_;
    std::optional<DisplayRect> target_;
    DisplayRect desktop_;
    bool mapped_ = false;
    bool penNear_ = false;
    ScrollAccumulator vertical_{hiResPerNotch};
    ScrollAccumulator horizontal_{hiResPerNotch};
};

} // namespace kestrion
