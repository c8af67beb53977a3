/*
 * Makes test pictures and turns an encoder's length-prefixed output back into planes that can be
 * compared with them. The decoder rewrites length prefixes as Annex B start codes, puts the stored
 * parameter sets before the next frame and hands the result to libavcodec. Call configure before
 * the first decode, and flush last. Faults in the stream are counted, not thrown, so the error
 * count must be checked along with the pictures.
 */
#include "HevcStream.h"

#include "kit/NalUnits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdlib>

namespace kestrion::testing_video {

std::optional<std::vector<std::vector<std::uint8_t>>> splitLengthPrefixed(std::span<const std::uint8_t> data) {
    const NalUnits split = NalUnits::split(data);
    if (!split.ok()) return std::nullopt;
    std::vector<std::vector<std::uint8_t>> nals;
    // Copies the bytes, so the units do not depend on the caller's data staying alive.
    for (const auto& unit : split.units) nals.emplace_back(unit.begin(), unit.end());
    return nals;
}

std::shared_ptr<PixelBuffer> testPattern(int width, int height, int frame) {
    auto buffer = std::make_shared<PixelBuffer>(width, height);
    // In B, G, R order, the order the pixels are written in: {16, 235, 235} is yellow. Values stay
    // within 16 to 235.
    static const std::uint8_t bars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                            {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
    const int square = std::max(8, width / 10);
    // Moves seven pixels per frame and wraps before the right edge. At width 320 the square is 32
    // wide, so frame 41 starts at 287 and frame 42 at 294 % 288 = 6. The lower bound of 1 avoids a
    // remainder by zero in tiny pictures.
    const int sx = (frame * 7) % std::max(1, width - square);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->data() + std::size_t(y) * buffer->stride();
        for (int x = 0; x < width; ++x) {
            std::uint8_t b, g, r;
            if (y < height / 2) {
                const auto& bar = bars[(x * 8) / width];
                b = bar[0];
                g = bar[1];
                r = bar[2];
            } else {
                // Runs from 16 at the left edge to 235 at the last column; the lower bound of 1
                // covers a width of one.
                b = g = r = std::uint8_t(16 + (219 * x) / std::max(1, width - 1));
            }
            if (x >= sx && x < sx + square && y >= height / 4 && y < height / 4 + square) {
                b = 40;
                g = 200;
                r = 120;
            }
            row[x * 4 + 0] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = 255;
        }
    }
    return buffer;
}

struct HevcDecoder::State {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

HevcDecoder::HevcDecoder() : state_(std::make_unique<State>()) {
    state_->codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (state_->codec == nullptr) std::abort();
    state_->context = avcodec_alloc_context3(state_->codec);
    // Frame threading in libavcodec delays pictures; one thread avoids that delay.
    state_->context->thread_count = 1;
    if (avcodec_open2(state_->context, state_->codec, nullptr) < 0) std::abort();
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
}

HevcDecoder::~HevcDecoder() {
    av_frame_free(&state_->frame);
    av_packet_free(&state_->packet);
    avcodec_free_context(&state_->context);
}

namespace {
// No extradata is set on the context, so libavcodec expects start codes rather than lengths.
void appendStartCode(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    static const std::uint8_t startCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), nal.begin(), nal.end());
}
} // namespace

void HevcDecoder::configure(const std::vector<std::vector<std::uint8_t>>& parameterSets) {
    // Nothing reaches the decoder yet; sets not yet sent are replaced.
    pendingHeaders_.clear();
    for (const auto& set : parameterSets) appendStartCode(pendingHeaders_, set);
}

std::vector<DecodedPicture> HevcDecoder::decode(std::span<const std::uint8_t> lengthPrefixed) {
    auto nals = splitLengthPrefixed(lengthPrefixed);
    if (!nals) {
        // Returns before the pending headers are taken, so they still go out with the next
        // readable frame.
        ++errors_;
        return {};
    }
    std::vector<std::uint8_t> annexB = std::move(pendingHeaders_);
    // A moved-from vector has no guaranteed content; clearing it makes sure the headers are sent
    // once.
    pendingHeaders_.clear();
    for (const auto& nal : *nals) appendStartCode(annexB, nal);
    return push(annexB);
}

// Empty input stands for the end of the stream in push. The decoder takes no further frames after
// it.
std::vector<DecodedPicture> HevcDecoder::flush() { return push({}); }

std::vector<DecodedPicture> HevcDecoder::push(const std::vector<std::uint8_t>& annexB) {
    std::vector<DecodedPicture> pictures;
    int sent = 0;
    if (annexB.empty()) {
        sent = avcodec_send_packet(state_->context, nullptr);
    } else {
        // Allocates the padding libavcodec needs behind the data, which the vector lacks.
        if (av_new_packet(state_->packet, int(annexB.size())) < 0) std::abort();
        std::copy(annexB.begin(), annexB.end(), state_->packet->data);
        sent = avcodec_send_packet(state_->context, state_->packet);
        av_packet_unref(state_->packet);
    }
    // Flushing twice gives AVERROR_EOF, which is not counted as an error.
    if (sent < 0 && sent != AVERROR_EOF) ++errors_;
    // One packet can release no picture or several, so this reads until the decoder wants more
    // input or is drained.
    for (;;) {
        int got = avcodec_receive_frame(state_->context, state_->frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) {
            ++errors_;
            break;
        }
        const AVFrame* f = state_->frame;
        if (f->format != AV_PIX_FMT_YUV420P) {
            ++errors_;
            av_frame_unref(state_->frame);
            continue;
        }
        DecodedPicture picture;
        picture.width = f->width;
        picture.height = f->height;
        auto copyPlane = [&](int index, int w, int h, std::vector<std::uint8_t>& out) {
            out.resize(std::size_t(w) * std::size_t(h));
            for (int row = 0; row < h; ++row) {
                // Rows in the frame may be padded, so linesize steps through the source and the
                // plain width through the packed copy.
                const std::uint8_t* src = f->data[index] + std::ptrdiff_t(row) * f->linesize[index];
                std::copy(src, src + w, out.begin() + std::ptrdiff_t(row) * w);
            }
        };
        copyPlane(0, f->width, f->height, picture.y);
        // Chroma is half size, rounded up: a width of 5 gives 3.
        copyPlane(1, (f->width + 1) / 2, (f->height + 1) / 2, picture.u);
        copyPlane(2, (f->width + 1) / 2, (f->height + 1) / 2, picture.v);
        pictures.push_back(std::move(picture));
        av_frame_unref(state_->frame);
    }
    return pictures;
}

double meanDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Planes that cannot be compared give a value far above a test's limit, so they fail instead
    // of passing as equal.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(int(a[i]) - int(b[i]));
    // For {10, 20} and {12, 16} this is (2 + 4) / 2 = 3.0.
    return total / double(a.size());
}

} // namespace kestrion::testing_video
