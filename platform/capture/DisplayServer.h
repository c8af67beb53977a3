#pragma once

#include "platform/capture/CaptureMemory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion {

// A rectangle of the X root window, in root pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// One display the server offers: a RandR monitor.
struct ScreenMonitor {
    std::uint32_t id = 0; // the monitor's name atom
    std::string name;
    ScreenRect rect;
    bool primary = false;
    bool operator==(const ScreenMonitor&) const = default;
};

struct ServerError {
    std::int64_t code = 0;
    std::string text;
    bool operator==(const ServerError&) const = default;
};

// Codes of ServerError.
namespace serverError {
inline constexpr std::int64_t unreachable = -1; // no connection to the display server
inline constexpr std::int64_t refused = -2;     // the server answered a request with an error
inline constexpr std::int64_t lost = -3;        // the connection broke
inline constexpr std::int64_t gone = -4;        // the display is no longer there
inline constexpr std::int64_t noExtension = -5; // a needed extension is missing
} // namespace serverError

// What a virtual display is made with.
struct VirtualMonitorDescriptor {
    std::string name;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    int widthMillimetres = 0;
    int heightMillimetres = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
};

// A display that exists only in software. It is server state: dropping the
// object removes it from the server.
class VirtualMonitor {
public:
    virtual ~VirtualMonitor() = default;
    virtual std::uint32_t id() const = 0;
    // Gives it a size in root pixels (placing it beside the main display the first
    // time); false when the server refuses.
    virtual bool applyMode(int width, int height) = 0;
};

enum class GrabStatus {
    complete, // a new image is in the buffer
    idle,     // nothing to hand over this time
    stopped,  // the stream cannot go on; see the error
};

struct GrabResult {
    GrabStatus status = GrabStatus::complete;
    ServerError error;
};

// Images of one display, the cursor drawn in, scaled to a fixed size. One caller
// at a time.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Memory for width × height images, rows width × 4 bytes apart. A stream that
    // can grab straight into its own memory gives that; any other memory works too.
    virtual std::unique_ptr<CaptureMemory> allocate(std::size_t size);
    // Writes width × height BGRA pixels, rows `stride` bytes apart. `idle` when
    // nothing on the display (cursor included) changed since the last complete
    // grab: the buffer is then left as it was.
    virtual GrabResult grab(std::uint8_t* out, std::size_t stride) = 0;
    // A tick without a grab (no buffer free): what the server said meanwhile is
    // taken in, so that it does not pile up.
    virtual void skip() {}
};

// The display server as the capture source and the display layout need it.
// Every call may come from any thread.
class DisplayServer {
public:
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };

    virtual ~DisplayServer() = default;

    // Ids of the active monitors, in the server's order; empty when unreachable.
    virtual std::vector<std::uint32_t> onlineDisplays() = 0;
    virtual std::variant<std::vector<ScreenMonitor>, ServerError> offeredDisplays() = 0;
    // The primary monitor (the first when none is primary); 0 when none.
    virtual std::uint32_t mainDisplay() = 0;
    virtual std::optional<ScreenRect> bounds(std::uint32_t id) = 0;
    // Another active monitor shows exactly the same rectangle.
    virtual bool isMirrored(std::uint32_t id) = 0;
    // Null when the server cannot make one.
    virtual std::unique_ptr<VirtualMonitor> createVirtualMonitor(const VirtualMonitorDescriptor& descriptor) = 0;
    // Removes the monitors whose name is `name` followed by '-' and anything: the
    // ones a run that ended without cleaning up left behind. Returns how many.
    virtual int removeStaleMonitors(const std::string& name) = 0;
    // Moves the monitor's top-left corner to (x, y), the rest of the desktop
    // shifted so that the root still starts at (0, 0); false when refused.
    virtual bool configureOrigin(std::uint32_t id, int x, int y) = 0;
    virtual std::optional<std::pair<int, int>> pointer() = 0;
    // `changed` runs on a thread of the server's after each change of the layout.
    virtual std::unique_ptr<Subscription> watchChanges(std::function<void()> changed) = 0;
    virtual std::variant<std::unique_ptr<CaptureStream>, ServerError> openStream(std::uint32_t id, int width,
                                                                                 int height) = 0;
};

// The X server named (empty: $DISPLAY), reached through RandR 1.5, MIT-SHM and
// XFixes. Connects on first use and again after the connection broke.
std::shared_ptr<DisplayServer> makeX11DisplayServer(const std::string& displayName = {});

} // namespace kestrion
