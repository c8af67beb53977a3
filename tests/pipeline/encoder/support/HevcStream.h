#pragma once

#include "Kestrion/pipeline/SourceFrame.h"
#include "kit/NalUnits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrion::testing_video {

// NAL unit types of the HEVC header (6 bits after the forbidden bit).
inline int nalType(std::span<const std::uint8_t> nal) { return hevcNalType(nal); }

// The NAL units of length-prefixed data; none when the lengths do not add up exactly.
std::optional<std::vector<std::vector<std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> data);

// Colour bars over a vertical grey ramp, with a moving square so images differ.
std::shared_ptr<PixelBuffer> testPattern(int width, int height, int frame = 0);

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v; // packed planes
};

// libavcodec's HEVC decoder fed the way the screen is: parameter sets first,
// then each frame's NAL units.
class HevcDecoder {
public:
    HevcDecoder();
    ~HevcDecoder();
    HevcDecoder(const HevcDecoder&) = delete;
    HevcDecoder& operator=(const HevcDecoder&) = delete;

    void configure(const std::vector<std::vector<std::uint8_t>>& parameterSets);
    // The pictures the frame completed (none on a decoding error).
    std::vector<DecodedPicture> decode(std::span<const std::uint8_t> lengthPrefixed);
    std::vector<DecodedPicture> flush();
    int errors() const { return errors_; }

private:
    std::vector<DecodedPicture> push(const std::vector<std::uint8_t>& annexB);
    struct State;
    std::unique_ptr<State> state_;
    std::vector<std::uint8_t> pendingHeaders_;
    int errors_ = 0;
};

// Mean absolute difference of two planes of the same size.
double meanDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace kestrion::testing_video
