#pragma once

#include "Kestrion/pipeline/FrameSource.h"
#include "platform/capture/DisplayServer.h"

#include <cstdint>
#include <memory>

namespace kestrion {

// Decides which grabs become frames and numbers them: only complete images go
// through, and only while a callback is set. The first image after open() is 1.
class SampleGate final {
public:
    void open(FrameSource::FrameHandler onFrame) {
        onFrame_ = std::move(onFrame);
        number_ = 0;
    }
    // Images still on their way are dropped from here on.
    void close() { onFrame_ = nullptr; }
    bool isOpen() const { return static_cast<bool>(onFrame_); }

    // True when a frame went out.
    bool deliver(GrabStatus status, std::shared_ptr<const PixelBuffer> pixels, std::uint64_t captureMicros) {
        if (status != GrabStatus::complete || !onFrame_ || !pixels) return false;
        ++number_; // wraps from 4,294,967,295 to 0
        onFrame_(SourceFrame{std::move(pixels), number_, captureMicros});
        return true;
    }

    // The number of the last image handed out.
    std::uint32_t number() const { return number_; }
    void setNumber(std::uint32_t number) { number_ = number; }

private:
    FrameSource::FrameHandler onFrame_;
    std::uint32_t number_ = 0;
};

} // namespace kestrion
