// The encoder with the real compressor, checked by decoding its output as the
// screen would.
#include "Kestrion/pipeline/HEVCEncoder.h"

#include "Kestrion/pipeline/SourceFrame.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/video/ColourConversion.h"
#include "support/HevcStream.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using namespace testing_video;

constexpr std::int64_t bitsPerSecond = 20'000'000;
// One sixtieth of a second in whole microseconds: 1,000,000 / 60 = 16,666.7, rounded up. The
// rounding matters where a test reaches the five-second key frame limit by counting images.
constexpr std::uint64_t frameMicros = 16'667;

// Outputs and refusals as they came from the encoder's thread.
struct Recorder {
    // Held by both handlers while they append. The handlers capture this recorder by address, so
    // it must outlive the encodes it was given to. Tests read the vectors without the lock, after
    // invalidate() has returned.
    std::mutex mutex;
    std::vector<VideoEncoder::Output> outputs;
    std::vector<std::int32_t> failures;

    VideoEncoder::OutputHandler output() {
        return [this](VideoEncoder::Output o) {
            std::lock_guard<std::mutex> g(mutex);
            outputs.push_back(std::move(o));
        };
    }
    VideoEncoder::FailureHandler failure() {
        return [this](std::int32_t s) {
            std::lock_guard<std::mutex> g(mutex);
            failures.push_back(s);
        };
    }
};

// Picture, number and capture time all follow from the number, so a test can rebuild the source of
// an output from its index. Number 1 gives a capture time of 1,016,667.
SourceFrame frameOf(int width, int height, std::uint32_t number) {
    return SourceFrame{testPattern(width, height, int(number)), number, 1'000'000 + number * frameMicros};
}

// Encodes images one at a time (each finished before the next is given).
std::vector<VideoEncoder::Output> encodeEach(HEVCEncoder& encoder, int width, int height, int count,
                                             const std::vector<int>& keyRequestsBefore = {},
                                             std::uint64_t spacing = frameMicros) {
    std::vector<VideoEncoder::Output> outputs;
    for (int i = 1; i <= count; ++i) {
        // Requests count images from 1, so a request for 4 shows up at outputs[3].
        for (int k : keyRequestsBefore)
            if (k == i) encoder.requestKeyFrame();
        Recorder recorder;
        SourceFrame frame = frameOf(width, height, std::uint32_t(i));
        std::mutex done;
        std::condition_variable cv;
        bool finished = false;
        // The presentation time comes from spacing, while the capture time inside the frame keeps
        // the 60-per-second step. The callbacks refer to locals of this loop pass, which is why
        // the pass waits for one of them before it ends.
        encoder.encode(
            frame, std::uint64_t(i) * spacing,
            [&](VideoEncoder::Output o) {
                std::lock_guard<std::mutex> g(done);
                outputs.push_back(std::move(o));
                finished = true;
                // Notifying under the lock keeps cv alive: the waiting thread cannot wake, leave
                // the pass and destroy it until this callback lets go of the mutex.
                cv.notify_all();
            },
            [&](std::int32_t) {
                // A refusal ends the wait but adds no output, so the callers' check of
                // outputs.size() is what reports it.
                std::lock_guard<std::mutex> g(done);
                finished = true;
                cv.notify_all();
            });
        std::unique_lock<std::mutex> g(done);
        // The predicate covers a callback that ran before the wait began, whose notification would
        // otherwise be missed.
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return finished; })) << "image " << i;
    }
    return outputs;
}

// Looks for NAL types 19 and 20, the two IDR types of HEVC. A CRA picture, type 21, does not
// count, and data that cannot be split gives false.
bool isIdr(const std::vector<std::uint8_t>& data) {
    auto nals = splitLengthPrefixed(data);
    if (!nals) return false;
    for (const auto& nal : *nals) {
        int type = nalType(nal);
        if (type == 19 || type == 20) return true;
    }
    return false;
}

struct Size {
    int width;
    int height;
};

// The encoder as the engine makes it, with the shipped settings.
std::unique_ptr<HEVCEncoder> shipped(int width, int height) {
    auto made = HEVCEncoder::create(width, height, bitsPerSecond);
    if (auto* error = std::get_if<EncoderError>(&made)) {
        // ADD_FAILURE marks the test failed without leaving it, so callers must still check for
        // null before they use the encoder.
        ADD_FAILURE() << width << "x" << height << ": " << error->text();
        return nullptr;
    }
    return std::get<std::unique_ptr<HEVCEncoder>>(std::move(made));
}

class RealEncoder : public testing::TestWithParam<Size> {};

// Encodes five images with no key frame request, checks the form of the stream, then decodes it
// and compares the pictures with a fresh conversion of the same test patterns.
TEST_P(RealEncoder, GivesThreeParameterSetsAndLengthPrefixedFramesThatDecodeToThePicture) {
    const auto [width, height] = GetParam();
    auto made = shipped(width, height);
    ASSERT_TRUE(made);
    HEVCEncoder& encoder = *made;
    auto outputs = encodeEach(encoder, width, height, 5);
    ASSERT_EQ(outputs.size(), 5u);

    const VideoConfig& config = outputs[0].config;
    EXPECT_EQ(config.codec, VideoConfig::hevc);
    EXPECT_EQ(config.width, width);
    EXPECT_EQ(config.height, height);
    ASSERT_EQ(config.parameterSets.size(), 3u);
    EXPECT_EQ(nalType(config.parameterSets[0]), 32); // VPS
    EXPECT_EQ(nalType(config.parameterSets[1]), 33); // SPS
    EXPECT_EQ(nalType(config.parameterSets[2]), 34); // PPS

    HevcDecoder decoder;
    decoder.configure(config.parameterSets);
    std::vector<DecodedPicture> pictures;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& out = outputs[i];
        EXPECT_EQ(out.config, config) << "the configuration does not change";
        // encodeEach numbers images from 1, so output 0 carries number 1 and capture time
        // 1,016,667.
        EXPECT_EQ(out.frame.number, i + 1);
        EXPECT_EQ(out.frame.captureMicros, 1'000'000 + (i + 1) * frameMicros);
        auto nals = splitLengthPrefixed(out.frame.data);
        ASSERT_TRUE(nals) << "frame " << i << " is not length-prefixed";
        for (const auto& nal : *nals) {
            EXPECT_FALSE(nal.size() >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1) << "start code inside";
            const int type = nalType(nal);
            EXPECT_TRUE(type < 32 || type > 34) << "parameter sets travel only in the configuration";
            EXPECT_NE(type, 39) << "no SEI";
        }
        EXPECT_EQ(out.frame.isKeyFrame, i == 0);
        EXPECT_EQ(isIdr(out.frame.data), i == 0);
        for (auto& p : decoder.decode(out.frame.data)) pictures.push_back(std::move(p));
    }
    // Pictures the decoder still holds come out here; without this the count below could fall
    // short.
    for (auto& p : decoder.flush()) pictures.push_back(std::move(p));
    EXPECT_EQ(decoder.errors(), 0);
    // Equal counts are what let picture i be paired with image i + 1 in the next loop, so a
    // mismatch has to stop the test.
    ASSERT_EQ(pictures.size(), outputs.size()) << "one picture per frame, nothing held back";

    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const DecodedPicture& picture = pictures[i];
        ASSERT_EQ(picture.width, width);
        ASSERT_EQ(picture.height, height);
        auto source = testPattern(width, height, int(i + 1));
        I420Picture expected;
        ASSERT_TRUE(convertBgraToI420(BgraImage{source->data(), width, height, source->stride()}, expected));
        // Compression is lossy, so the planes are compared by their mean error, in steps of 0 to
        // 255. The expected plane is given without a length of its own; it takes the decoded
        // one's, which fits because both dimensions were asserted first.
        EXPECT_LT(meanDifference(picture.y, std::span(expected.y, picture.y.size())), 3.0) << "picture " << i;
        EXPECT_LT(meanDifference(picture.u, std::span(expected.u, picture.u.size())), 3.0) << "picture " << i;
        EXPECT_LT(meanDifference(picture.v, std::span(expected.v, picture.v.size())), 3.0) << "picture " << i;
    }
}

// Odd multiples of 8 and a size that is not one, beside an ordinary one, and the
// screen's sizes: 16-pixel CTUs at 1920 × 1080, 32 at 2732 × 2048.
INSTANTIATE_TEST_SUITE_P(Sizes, RealEncoder,
                         testing::Values(Size{320, 240}, Size{642, 362}, Size{200, 120}, Size{1920, 1080},
                                         Size{2732, 2048}),
                         [](const auto& info) {
                             // GoogleTest takes letters, digits and underscores in these names, so
                             // a size reads as 320x240.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Requests before images 4 and 7 must give key frames at indexes 3 and 6, besides the one at index
// 0 that starts the stream.
TEST(HEVCEncoder, RequestedKeyFramesAreIdrAndDecodeWithoutWhatCameBefore) {
    auto made = shipped(320, 240);
    ASSERT_TRUE(made);
    HEVCEncoder& encoder = *made;
    auto outputs = encodeEach(encoder, 320, 240, 8, {4, 7});
    ASSERT_EQ(outputs.size(), 8u);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const bool key = i == 0 || i == 3 || i == 6;
        EXPECT_EQ(outputs[i].frame.isKeyFrame, key) << i;
        EXPECT_EQ(isIdr(outputs[i].frame.data), key) << i;
    }
    // A screen that joins at the requested key frame still decodes from there on.
    HevcDecoder late;
    late.configure(outputs[3].config.parameterSets);
    std::size_t decoded = 0;
    // Feeds outputs 3 to 7 to a decoder that saw nothing earlier. A frame that referred back past
    // index 3 would show as an error or a missing picture; five pictures are expected.
    for (std::size_t i = 3; i < outputs.size(); ++i) decoded += late.decode(outputs[i].frame.data).size();
    decoded += late.flush().size();
    EXPECT_EQ(late.errors(), 0);
    EXPECT_EQ(decoded, outputs.size() - 3);
}

TEST(HEVCEncoder, PeriodicKeyFrameAfterFiveSecondsOfPresentationTime) {
    auto made = shipped(200, 120);
    ASSERT_TRUE(made);
    HEVCEncoder& encoder = *made;
    // One image a second, as a still desktop gives them.
    auto outputs = encodeEach(encoder, 200, 120, 12, {}, 1'000'000);
    ASSERT_EQ(outputs.size(), 12u);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].frame.isKeyFrame) keys.push_back(i);
    // Images are presented at seconds 1 to 12. The key frames fall at seconds 1, 6 and 11, five
    // apart, with just five images from one to the next, so it is time and not the image count
    // that brings them on.
    EXPECT_EQ(keys, (std::vector<std::size_t>{0, 5, 10}));
}

TEST(HEVCEncoder, PeriodicKeyFrameAfter300ImagesAt60PerSecond) {
    auto made = shipped(200, 120);
    ASSERT_TRUE(made);
    HEVCEncoder& encoder = *made;
    auto outputs = encodeEach(encoder, 200, 120, 302);
    ASSERT_EQ(outputs.size(), 302u);
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].frame.isKeyFrame) keys.push_back(i);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], 0u);
    // Index 300 is presented 300 × 16,667 = 5,000,100 microseconds after the first image, just
    // past five seconds, while index 299 is at 4,983,433. The key frame may come up to ten images
    // early but no later, and 302 images are enough to reach it.
    EXPECT_LE(keys[1], 300u);
    EXPECT_GE(keys[1], 290u);
}

// Hands over four images without waiting between them. Earlier ones may be missing from the
// outputs, so the test asks for rising numbers that end with 4, not for four outputs.
TEST(HEVCEncoder, InvalidateFinishesHandedOverImagesThenIgnoresLaterOnes) {
    auto made = shipped(320, 240);
    ASSERT_TRUE(made);
    HEVCEncoder& encoder = *made;
    Recorder recorder;
    for (std::uint32_t n = 1; n <= 4; ++n) {
        encoder.encode(frameOf(320, 240, n), n * frameMicros, recorder.output(), recorder.failure());
    }
    // The handlers must have finished by the time this returns, since the recorder is read next
    // without its mutex.
    encoder.invalidate();
    ASSERT_FALSE(recorder.outputs.empty());
    EXPECT_EQ(recorder.outputs.back().frame.number, 4u) << "the latest image is never lost";
    for (std::size_t i = 1; i < recorder.outputs.size(); ++i)
        EXPECT_LT(recorder.outputs[i - 1].frame.number, recorder.outputs[i].frame.number);
    EXPECT_TRUE(recorder.failures.empty());
    const std::size_t before = recorder.outputs.size();
    encoder.encode(frameOf(320, 240, 5), 5 * frameMicros, recorder.output(), recorder.failure());
    // A second invalidate must be harmless, and gives image 5 its chance to come out before the
    // counts are compared. Neither handler may have been called for it.
    encoder.invalidate();
    EXPECT_EQ(recorder.outputs.size(), before);
    EXPECT_TRUE(recorder.failures.empty());
}

// The general profile of an SPS without its length prefix (before any byte
// that could need emulation prevention).
int spsProfile(const std::vector<std::uint8_t>& sps) { return sps.size() > 3 ? sps[3] & 0x1f : -1; }

TEST(HEVCEncoder, SixteenPixelCtusWhereverX265AcceptsThemAndAConformingStreamEverywhere) {
    struct Case {
        Size size;
        int ctu;
    };
    // Opens sessions straight from the encoder's settings, with no encoder around them, because
    // the CTU size is read from the session.
    for (const Case& c : {Case{{1920, 1080}, 16}, Case{{1280, 800}, 16}, Case{{2732, 2048}, 32}}) {
        const CompressionSettings settings = HEVCEncoder::sessionSettings(c.size.width, c.size.height, bitsPerSecond);
        SessionCreation made = makeHevcSession(settings);
        ASSERT_TRUE(made.session) << c.size.width << "x" << c.size.height << ": status " << made.status;
        EXPECT_EQ(made.session->ctuSize(), c.ctu) << c.size.width << "x" << c.size.height;
        ASSERT_EQ(made.session->parameterSets().size(), 3u);
        // In an SPS the first two bytes are the NAL header, and the low five bits of byte 3 are
        // the general profile. A byte of 0x21, for example, has the tier bit set and still gives
        // 1, Main. An SPS too short to hold it gives -1.
        EXPECT_EQ(spsProfile(made.session->parameterSets()[1]), 1) << "Main profile, not a non-conforming stream";

        // Asking for 16 where x265 refuses it gives no session: it is never sent
        // to a screen as a stream without a profile.
        CompressionSettings forced = settings;
        // Nothing else differs from the settings that opened a session above, so a refusal can be
        // put down to the CTU size.
        forced.ctuSize = 16;
        SessionCreation sixteen = makeHevcSession(forced);
        EXPECT_EQ(bool(sixteen.session), c.ctu == 16) << c.size.width << "x" << c.size.height;
    }
}

// How many threads of this process, the test's own left out, bear the name.
// A thread starts with the name of the thread that made it.
std::size_t threadsNamed(const std::string& name) {
    std::size_t n = 0;
    // The calling thread bears the name it passed on to the others and would add one to the count,
    // so it is skipped by its kernel thread id, which is also its directory name here.
    const std::string self = std::to_string(::syscall(SYS_gettid));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream comm(task.path() / "comm");
        std::string text;
        // Reads the name without its newline. If the thread has ended since it was listed, the
        // text stays empty and is not counted.
        std::getline(comm, text);
        n += text == name ? 1 : 0;
    }
    return n;
}

// Every reconnection makes an encoder: the next one of the same size goes on
// with the compressor, pool and all, of the one before, and its stream still
// starts with a key frame a fresh decoder takes. Another size gets its own, and
// the one waiting is closed.
TEST(HEVCEncoder, TheNextEncoderOfTheSameSizeTakesOnTheCompressorOfTheLast) {
    struct Stream {
        std::vector<VideoEncoder::Output> outputs;
        std::size_t firstThreads = 0; // threads made for the first encoder, during this one
        std::size_t ownThreads = 0;   // threads made for this one
    };
    // The compressor's threads carry the name of the thread that opened it.
    auto streamOf = [](const char* name, int width, int height) {
        Stream stream;
        ::pthread_setname_np(::pthread_self(), name);
        auto encoder = shipped(width, height);
        if (!encoder) return stream;
        // The request before image 3 also checks that key frames on demand work on a compressor
        // that was taken over.
        stream.outputs = encodeEach(*encoder, width, height, 4, {3});
        // Counted while the encoder is still alive. It is destroyed on return, which leaves its
        // compressor waiting for the next stream.
        stream.firstThreads = threadsNamed("first");
        stream.ownThreads = threadsNamed(name);
        return stream;
    };
    auto decodes = [](const std::vector<VideoEncoder::Output>& outputs) {
        HevcDecoder decoder;
        if (outputs.empty()) return false;
        decoder.configure(outputs[0].config.parameterSets);
        std::size_t pictures = 0;
        for (const auto& out : outputs) pictures += decoder.decode(out.frame.data).size();
        pictures += decoder.flush().size();
        return decoder.errors() == 0 && pictures == outputs.size();
    };
    // Idle time passes when the test advances this dispatcher, so the minute costs no real
    // waiting.
    ManualDispatcher dispatcher;
    keepIdleSessionFor(std::chrono::minutes(1), dispatcher.queue("kestrion.video.idle"));
    // Linux thread names take at most 16 bytes with their terminator.
    char before[16] = {};
    ::pthread_getname_np(::pthread_self(), before, sizeof before);
    const Stream first = streamOf("first", 320, 240);
    // One second short of the limit, so the first compressor is still there to take over. The
    // second and third streams both run at second 59. Were the first timer still running, it would
    // fire at second 60 and close the compressor of "other" early, which the count at second 118
    // would show; that one is due at 119.
    dispatcher.advance(std::chrono::seconds(59));
    const Stream second = streamOf("second", 320, 240);
    const Stream other = streamOf("other", 642, 362);
    const std::size_t left = threadsNamed("first");
    ::pthread_setname_np(::pthread_self(), before);
    // A minute after its display let go of it, the compressor waiting is closed.
    dispatcher.advance(std::chrono::seconds(59));
    const std::size_t waiting = threadsNamed("other");
    dispatcher.advance(std::chrono::seconds(1));
    const std::size_t closed = threadsNamed("other");
    // Done before the assertions, since a failing ASSERT returns at once and the dispatcher ends
    // with this test.
    keepIdleSessionFor(idleSessionLimit, nullptr);

    ASSERT_EQ(first.outputs.size(), 4u);
    ASSERT_EQ(second.outputs.size(), 4u);
    ASSERT_EQ(other.outputs.size(), 4u);
    EXPECT_GE(first.firstThreads, std::size_t(HEVCEncoder::poolThreads));
    // x265's pool and the conversion's helpers are the first encoder's threads.
    EXPECT_EQ(second.firstThreads, first.firstThreads);
    EXPECT_EQ(second.ownThreads, 0u);
    // The parameter sets must match too, as the same compressor wrote both streams.
    EXPECT_EQ(second.outputs[0].config, first.outputs[0].config);
    for (std::size_t i = 0; i < second.outputs.size(); ++i) {
        EXPECT_EQ(second.outputs[i].frame.isKeyFrame, i == 0 || i == 2) << i;
        EXPECT_EQ(isIdr(second.outputs[i].frame.data), i == 0 || i == 2) << i;
    }
    EXPECT_TRUE(decodes(second.outputs)) << "the second stream alone, on a decoder of its own";

    EXPECT_GE(other.ownThreads, std::size_t(HEVCEncoder::poolThreads)) << "another size, another compressor";
    EXPECT_EQ(other.firstThreads, 0u) << "the waiting compressor is closed before another opens";
    EXPECT_EQ(other.outputs[0].config.width, 642);
    EXPECT_TRUE(decodes(other.outputs));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(waiting, other.ownThreads);
    EXPECT_EQ(closed, 0u);
}

TEST(HEVCEncoder, ImpossibleSizeFailsCreation) {
    // An empty size, a negative width and an odd width; 4:2:0 chroma halves both dimensions.
    for (Size size : {Size{0, 0}, Size{-8, 64}, Size{321, 240}}) {
        auto made = HEVCEncoder::create(size.width, size.height, bitsPerSecond);
        const auto* error = std::get_if<EncoderError>(&made);
        ASSERT_NE(error, nullptr) << size.width << "x" << size.height << " made an encoder";
        EXPECT_EQ(error->text(), "create(" + std::to_string(error->status) + ")");
        EXPECT_NE(error->status, 0);
    }
}

} // namespace
} // namespace kestrion
