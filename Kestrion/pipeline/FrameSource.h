#pragma once

#include "Kestrion/pipeline/SourceFrame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrion {

// Why a source could not start, or why its stream stopped: a domain, a code in
// that domain and the text a log line shows.
struct SourceError {
    std::string domain;
    std::int64_t code = 0;
    std::string text;

    bool operator==(const SourceError&) const = default;
};

// Errors of the capture stream itself (the display server's answers).
namespace streamError {
inline constexpr const char* domain = "kestrion.capture.stream";
// The display server does not let this process capture (no access to it).
inline constexpr std::int64_t notAllowed = -3801;
// The stream could not be started.
inline constexpr std::int64_t failedToStart = -3802;
// The connection to the display server broke.
inline constexpr std::int64_t connectionInterrupted = -3805;
// The captured display went away while the stream ran.
inline constexpr std::int64_t displayGone = -3815;
// The person stopped the sharing.
inline constexpr std::int64_t userStopped = -3817;
} // namespace streamError

// The capture size chosen by a start, in pixels.
struct CaptureSize {
    int width = 0;
    int height = 0;
    bool operator==(const CaptureSize&) const = default;
};

using StartResult = std::variant<CaptureSize, SourceError>;

// What the engine asks of whatever gives it images. The asynchronous operations
// report through `done`, on a thread of the source's; the engine runs them one
// after the other and never overlaps two of them.
class FrameSource {
public:
    using FrameHandler = std::function<void(const SourceFrame&)>;
    using StopHandler = std::function<void(const SourceError&)>;

    virtual ~FrameSource() = default;

    virtual std::string name() const = 0;
    // The display being captured (the virtual one, or the main one when mirroring).
    virtual std::optional<std::uint32_t> displayID() const = 0;
    virtual void setMirror(bool mirror) = 0;
    virtual void setPointScale(double scale) = 0;
    // Replaces the callback told when the system stops the stream; any thread.
    virtual void setOnStopped(StopHandler onStopped) = 0;

    // Starts capturing for a requested pixel size; `done` gets the capture size or
    // the failure. Afterwards `onFrame` receives every image on the capture queue.
    virtual void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) = 0;
    // Stops the stream and drops it; the virtual display stays.
    virtual void stop(std::function<void(std::optional<SourceError>)> done) = 0;
    // stop() (its failure ignored), then the virtual display is given back and the
    // display id cleared.
    virtual void stopAndRelease(std::function<void()> done) = 0;
};

} // namespace kestrion
