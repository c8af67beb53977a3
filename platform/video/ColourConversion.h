#pragma once

#include "platform/video/CompressionSession.h"

#include <cstdint>
#include <vector>

namespace kestrion {

// A 4:2:0 picture with its three planes in one buffer (odd sizes round up for chroma).
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> buffer;
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int strideY = 0;
    int strideUV = 0;

    void resize(int width, int height);
};

class BandWorkers;

// BT.601 limited range, as the session signals it. False when the image does not
// fit. With workers, the rows are cut into one band per thread (even row counts,
// so no band shares a chroma row with another).
bool convertBgraToI420(const BgraImage& image, I420Picture& out, BandWorkers* workers = nullptr);

} // namespace kestrion
