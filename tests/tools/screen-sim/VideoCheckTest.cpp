// The simulated screen's checks on the video it receives: each rule is seen
// to fire on a stream that breaks it, and to stay quiet on one that keeps it.
#include "tools/screen-sim/VideoCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <variant>
#include <vector>

namespace kestrion::sim {
namespace {

// A NAL unit of the given type, length-prefixed as the host sends it.
std::vector<std::uint8_t> nal(int type, std::size_t bodySize = 3) {
    // Built in place: one buffer of its final size, header first.
    std::vector<std::uint8_t> out(4 + 2 + bodySize, 0xAB);
    // The length is big-endian and counts the header and body but not itself, so the default body
    // of 3 gives 0 0 0 5. Just the lowest byte is filled in, which limits bodySize to 253.
    out[0] = out[1] = out[2] = 0;
    out[3] = static_cast<std::uint8_t>(2 + bodySize);
    // HEVC keeps the type in bits 1 to 6 of the first header byte: type 19 becomes 38, the byte
    // written by hand in the LengthPrefixRunningPastTheEnd case.
    out[4] = static_cast<std::uint8_t>(type << 1);
    out[5] = 1;
    return out;
}

// Types 32, 33 and 34 are HEVC's video, sequence and picture parameter sets. Each is a bare
// two-byte header with no body, so these sets can satisfy a check on types but cannot set up a
// real decoder.
VideoConfig hevcConfig(bool withPictureSet = true) {
    std::vector<std::vector<std::uint8_t>> sets{{32 << 1, 1}, {33 << 1, 1}};
    if (withPictureSet) sets.push_back({34 << 1, 1});
    return VideoConfig(64, 48, sets);
}
// A single set holding the four letters BGRA, in place of NAL units, stands for uncompressed
// video.
VideoConfig rawConfig() { return VideoConfig(4, 2, {{'B', 'G', 'R', 'A'}}); }

VideoFrame frame(std::uint32_t number, bool key, std::vector<std::uint8_t> data) {
    return VideoFrame{number, 1000 + number, key, std::move(data)};
}

// Carries no data: as a step it makes the test call reset() between two other steps.
struct Reset {};
using Step = std::variant<VideoConfig, VideoFrame, Reset>;

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> problems; // in order, over all steps
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VideoRules : public ::testing::TestWithParam<Case> {};

TEST_P(VideoRules, ReportsExactlyTheBrokenRules) {
    VideoCheck check(/*decode=*/false);
    // Problems from all steps go into one list, so a case also fails when a step that should be
    // quiet reports something.
    std::vector<std::string> seen;
    for (const auto& step : GetParam().steps) {
        std::vector<std::string> found;
        if (auto* c = std::get_if<VideoConfig>(&step)) found = check.onConfig(*c);
        else if (auto* f = std::get_if<VideoFrame>(&step)) found = check.onFrame(*f).problems;
        else check.reset();
        seen.insert(seen.end(), found.begin(), found.end());
    }
    EXPECT_EQ(seen, GetParam().problems);
}

// 4 by 2 pixels at 4 bytes each make the 32 bytes that rawConfig() calls for; the wrong-size case
// below sends 31.
const std::vector<std::uint8_t> rawPicture(4 * 2 * 4, 0x7F);

// Types 19 and 20 are random access pictures in HEVC and type 1 is not, which is what the key mark
// is held against. A repeated number, as with the two frames 2 in the first case, breaks no rule.
// The bad length prefix announces 9 bytes where 2 follow.
INSTANTIATE_TEST_SUITE_P(
    Streams, VideoRules,
    ::testing::Values(
        Case{"KeptRulesOnHevc",
             {hevcConfig(), frame(1, true, nal(19)), frame(2, false, nal(1)), frame(2, false, nal(1))},
             {}},
        Case{"KeptRulesOnRaw", {rawConfig(), frame(1, true, rawPicture), frame(2, false, rawPicture)}, {}},
        Case{"FrameBeforeAnyConfiguration", {frame(1, true, nal(19))}, {"frameBeforeConfig"}},
        Case{"ConfigurationWithoutItsKeyFrame", {hevcConfig(), frame(1, false, nal(1))}, {"configWithoutKeyFrame"}},
        Case{"NewConfigurationNeedsAKeyFrameAgain",
             {hevcConfig(), frame(1, true, nal(19)), hevcConfig(), frame(2, false, nal(1))},
             {"configWithoutKeyFrame"}},
        Case{"NumbersGoingBack", {hevcConfig(), frame(5, true, nal(19)), frame(3, false, nal(1))}, {"numberBackwards"}},
        Case{"NumbersRestartWithANewConfiguration",
             {hevcConfig(), frame(9, true, nal(19)), hevcConfig(), frame(1, true, nal(19))},
             {}},
        Case{"KeyMarkOnAPictureThatIsNoRandomAccess", {hevcConfig(), frame(1, true, nal(1))}, {"keyFlagMismatch"}},
        Case{"RandomAccessPictureWithoutTheKeyMark",
             {hevcConfig(), frame(1, true, nal(19)), frame(2, false, nal(20))},
             {"keyFlagMismatch"}},
        Case{"LengthPrefixRunningPastTheEnd", {hevcConfig(), frame(1, true, {0, 0, 0, 9, 38, 1})}, {"badNalLengths"}},
        Case{"ConfigurationWithoutThePictureSet", {hevcConfig(false)}, {"missingParameterSet"}},
        Case{"EmptyConfiguration", {VideoConfig{}}, {"emptyPicture", "missingParameterSet"}},
        Case{"RawPictureOfTheWrongSize",
             {rawConfig(), frame(1, true, std::vector<std::uint8_t>(31))},
             {"rawSizeMismatch"}},
        Case{"ANewLinkWantsAConfigurationFirst",
             {rawConfig(), frame(1, true, rawPicture), Reset{}, frame(2, true, rawPicture)},
             {"frameBeforeConfig"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFigures, CountRepeatsGapsAndProblems) {
    VideoCheck check(false);
    check.onConfig(rawConfig());
    // From 2 to 2 is the repeat, from 2 to 5 the gap, counted once although 3 and 4 are both
    // missing, and from 5 to 4 the step backwards. All five frames still count as received and
    // decoded.
    for (std::uint32_t n : {1u, 2u, 2u, 5u, 4u}) check.onFrame(frame(n, n == 1, rawPicture));
    const auto& f = check.figures();
    EXPECT_EQ(f.frames, 5);
    EXPECT_EQ(f.keyFrames, 1);
    EXPECT_EQ(f.repeated, 1);
    EXPECT_EQ(f.gaps, 1);
    EXPECT_EQ(f.decoded, 5);
    EXPECT_EQ(f.problems.at("numberBackwards"), 1);
    EXPECT_EQ(f.lastWidth, 4);
    EXPECT_EQ(f.lastHeight, 2);
}

TEST(VideoDecoding, DamagedPictureIsADecodeErrorNotACrash) {
    VideoCheck check(/*decode=*/true);
    check.onConfig(hevcConfig());
    // The frame is marked and typed as a key picture, but its body is 40 filler bytes, so the
    // failure has to come from decoding.
    auto note = check.onFrame(frame(1, true, nal(19, 40)));
    EXPECT_FALSE(note.picture);
    EXPECT_EQ(check.figures().decoded, 0);
}

// The last picture is kept as RGB across a new link, and written as a PPM a
// viewer opens; nothing is kept unless asked, or before a picture came.
TEST(VideoPicture, LastRawPictureIsKeptAcrossLinksAndWrittenAsPpm) {
    VideoCheck kept(/*decode=*/false, /*keepPicture=*/true);
    VideoCheck notKept(/*decode=*/false);
    EXPECT_FALSE(kept.lastPicture());
    std::vector<std::uint8_t> bgra;
    // Blue runs from 0 to 7, green from 100 to 107 and red from 200 to 207, so swapped channels or
    // pixels show up in the comparison.
    for (std::uint8_t i = 0; i < 8; ++i)
        bgra.insert(bgra.end(), {i, std::uint8_t(i + 100), std::uint8_t(i + 200), 255});
    for (VideoCheck* check : {&kept, &notKept}) {
        check->onConfig(rawConfig());
        check->onFrame(frame(1, true, bgra));
        check->reset();
    }
    EXPECT_FALSE(notKept.lastPicture());
    auto picture = kept.lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 4);
    EXPECT_EQ(picture->height, 2);
    std::vector<std::uint8_t> rgb;
    // The same eight pixels with red first and the alpha byte dropped: 24 bytes in place of 32.
    for (std::uint8_t i = 0; i < 8; ++i) rgb.insert(rgb.end(), {std::uint8_t(i + 200), std::uint8_t(i + 100), i});
    EXPECT_EQ(picture->pixels, rgb);

    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("screen-sim-picture-" + std::to_string(::getpid()) + ".ppm");
    std::string error;
    ASSERT_TRUE(VideoCheck::writePpm(*picture, path.string(), error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // The header takes 11 bytes and the pixels follow it directly, hence the binary mode when
    // reading.
    EXPECT_EQ(written, "P6\n4 2\n255\n" + std::string(rgb.begin(), rgb.end()));

    // A 4 by 2 picture needs 24 bytes and this one has 3. The file written above is already
    // removed, so finding none afterwards shows that the refused write left nothing behind.
    HevcDecoder::Rgb cut{4, 2, {1, 2, 3}};
    EXPECT_FALSE(VideoCheck::writePpm(cut, path.string(), error));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace kestrion::sim
