/*
 * Converts a BGRA image into the planes of a reusable I420 picture, split into horizontal bands
 * when workers are given. The picture is sized before the bands start, since they write straight
 * into its planes. Each band covers its own rows, so the shared result flag is all they need to
 * synchronise.
 */
#include "platform/video/ColourConversion.h"

#include "platform/video/BandWorkers.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <atomic>

namespace kestrion {

void I420Picture::resize(int w, int h) {
    // The same size keeps the buffer and plane pointers, so a stream of equal images allocates
    // once.
    if (w == width && h == height && !buffer.empty()) return;
    width = w;
    height = h;
    strideY = w;
    strideUV = (w + 1) / 2;
    const std::size_t lumaSize = std::size_t(strideY) * std::size_t(h);
    const std::size_t chromaSize = std::size_t(strideUV) * std::size_t((h + 1) / 2);
    buffer.assign(lumaSize + 2 * chromaSize, 0);
    y = buffer.data();
    u = y + lumaSize;
    v = u + chromaSize;
}

bool convertBgraToI420(const BgraImage& image, I420Picture& out, BandWorkers* workers) {
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 || image.stride < std::size_t(image.width) * 4 ||
        image.stride > std::size_t(INT32_MAX)) {
        return false;
    }
    out.resize(image.width, image.height);
    const int threads = workers != nullptr ? workers->threads() : 1;
    // Bands of fewer than 64 rows cost more in hand-over than they save.
    const int bands = std::clamp(image.height / 64, 1, threads);
    // Rounded up, then made even: 270 rows in 4 bands give 68, and the last band takes 66. With
    // many bands the rounding can leave the last ones no rows.
    const int rows = ((image.height + bands - 1) / bands + 1) & ~1;
    // Bands only ever store false, so their finishing order does not matter.
    std::atomic<bool> ok{true};
    auto band = [&](int b) {
        const int top = b * rows;
        const int height = std::min(rows, image.height - top);
        if (height <= 0) return;
        const std::size_t chromaTop = std::size_t(top / 2) * std::size_t(out.strideUV);
        // libyuv's "ARGB" is B, G, R, A in memory.
        if (libyuv::ARGBToI420(image.data + std::size_t(top) * image.stride, int(image.stride),
                               out.y + std::size_t(top) * std::size_t(out.strideY), out.strideY, out.u + chromaTop,
                               out.strideUV, out.v + chromaTop, out.strideUV, image.width, height) != 0)
            ok = false;
    };
    if (workers != nullptr && bands > 1) {
        workers->run(bands, band);
    } else {
        band(0);
    }
    return ok;
}

} // namespace kestrion
