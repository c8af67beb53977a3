#pragma once

#include "platform/capture/CaptureMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrion {

// One image's pixels: 32-bit BGRA (B, G, R, A in memory), rows `stride` bytes
// apart. Buffers come from a small pool and go back to it when the last frame
// holding them is dropped, so nothing copies the pixels on the way to the encoder.
class PixelBuffer final {
public:
    PixelBuffer(int width, int height)
        : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 4),
          memory_(heapCaptureMemory(stride_ * static_cast<std::size_t>(height))) {}
    // Over memory a capture stream made, so that grabs land in it without a copy;
    // it must hold width × height × 4 bytes.
    PixelBuffer(int width, int height, std::unique_ptr<CaptureMemory> memory)
        : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 4), memory_(std::move(memory)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    const std::uint8_t* data() const { return memory_->data(); }
    std::uint8_t* data() { return memory_->data(); }
    std::size_t size() const { return stride_ * static_cast<std::size_t>(height_); }

private:
    int width_;
    int height_;
    std::size_t stride_;
    std::unique_ptr<CaptureMemory> memory_;
};

// One captured image as a frame source hands it over.
struct SourceFrame {
    std::shared_ptr<const PixelBuffer> pixels;
    // 1 for the first image of a stream, then +1, wrapping from 4,294,967,295 to 0.
    std::uint32_t number = 0;
    // Monotonic microseconds at which the image reached the source.
    std::uint64_t captureMicros = 0;
};

} // namespace kestrion
