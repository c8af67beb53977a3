#pragma once

#include "Kestrion/pipeline/SourceFrame.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrion {

// A fixed number of equal buffers. A buffer handed out comes back by itself when
// its last holder drops it, even after the pool is gone.
class PixelBufferPool final {
public:
    using Allocate = std::function<std::unique_ptr<CaptureMemory>(std::size_t)>;
    // With `allocate`, the buffers' memory comes from it (a capture stream's own).
    PixelBufferPool(int width, int height, std::size_t count, const Allocate& allocate = {});

    // None when every buffer is still held downstream.
    std::shared_ptr<PixelBuffer> acquire();
    std::size_t available() const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::unique_ptr<PixelBuffer>> free;
    };
    int width_;
    int height_;
    std::shared_ptr<Store> store_;
};

} // namespace kestrion
