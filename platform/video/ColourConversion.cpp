#include "platform/video/ColourConversion.h"

#include <libyuv/convert.h>

namespace kestrion {

void I420Picture::resize(int w, int h) {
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

bool convertBgraToI420(const BgraImage& image, I420Picture& out) {
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 ||
        image.stride < std::size_t(image.width) * 4 || image.stride > std::size_t(INT32_MAX)) {
        return false;
    }
    out.resize(image.width, image.height);
    // libyuv's "ARGB" is B, G, R, A in memory.
    return libyuv::ARGBToI420(image.data, int(image.stride), out.y, out.strideY, out.u, out.strideUV, out.v,
                              out.strideUV, image.width, image.height) == 0;
}

} // namespace kestrion
