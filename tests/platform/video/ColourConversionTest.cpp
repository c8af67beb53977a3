// The banded colour conversion gives the same planes as one pass over the picture.
#include "platform/video/BandWorkers.h"
#include "platform/video/ColourConversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace kestrion {
namespace {

// Fills the picture from a fixed seed, so each run tests the same bytes, row padding included. The
// width plays no part, as the stride already covers it.
std::vector<std::uint8_t> noise(int /*width*/, int height, std::size_t stride) {
    std::vector<std::uint8_t> px(stride * std::size_t(height));
    std::uint32_t x = 12345;
    for (auto& b : px) {
        x = x * 1103515245u + 12345u;
        // The cast keeps bits 23 to 30, since the low bits of such a generator repeat quickly. The
        // first step gives x = 3554416254, and x >> 23 = 423 becomes the byte 167.
        b = std::uint8_t(x >> 23);
    }
    return px;
}

TEST(ColourConversion, BandsOnSeveralThreadsGiveTheSamePlanesAsOnePass) {
    struct Case {
        int width, height;
        std::size_t padding; // bytes after each row
    };
    // Covers odd sizes, padded rows (201 * 4 + 12 = 816 bytes) and a picture with fewer rows than
    // some thread counts.
    for (const Case& c :
         {Case{64, 64, 0}, Case{1920, 1081, 0}, Case{201, 130, 12}, Case{642, 363, 4}, Case{40, 3, 0}}) {
        const std::size_t stride = std::size_t(c.width) * 4 + c.padding;
        const auto px = noise(c.width, c.height, stride);
        const BgraImage image{px.data(), c.width, c.height, stride};
        I420Picture whole;
        ASSERT_TRUE(convertBgraToI420(image, whole));
        for (int threads : {2, 4, 7}) {
            BandWorkers workers(threads);
            I420Picture banded;
            // Twice: the workers serve one job after another.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(convertBgraToI420(image, banded, &workers));
                EXPECT_EQ(banded.buffer, whole.buffer)
                    << c.width << "x" << c.height << " on " << threads << " threads, round " << round;
            }
        }
    }
}

TEST(BandWorkers, RunsEveryBandOnceWhateverTheThreadCount) {
    for (int threads : {1, 3, 8}) {
        BandWorkers workers(threads);
        for (int bands : {1, 2, 5, 40}) {
            // Atomic, as bands may run on different threads at once. The counts start at zero and
            // are read after run() returns, so run() has to wait for its bands.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
            workers.run(bands, [&](int b) { runs[std::size_t(b)]++; });
            for (int b = 0; b < bands; ++b) EXPECT_EQ(runs[std::size_t(b)], 1) << threads << " " << bands << " " << b;
        }
    }
}

} // namespace
} // namespace kestrion
