/*
 * Turns length-prefixed HEVC pictures into decoded frames with libavcodec. configure() stores the
 * parameter sets in Annex B form, the next decode() puts them ahead of the picture's NAL units,
 * and the whole goes to the decoder as one packet. Decoded frames pass through one scratch frame
 * into last, which lastPicture() converts to RGB on demand. Failures come back as text in the
 * result.
 */
#include "tools/screen-sim/HevcDecoder.h"

#include "kit/NalUnits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace kestrion::sim {

namespace {

struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

std::string averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

struct HevcDecoder::Codec {
    std::unique_ptr<AVCodecContext, ContextFree> context;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> last;
    std::string failure;
};

HevcDecoder::HevcDecoder() : codec_(std::make_unique<Codec>()) {
    // The decoder's own complaints would mix into the JSON lines.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* hevc = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!hevc) {
        codec_->failure = "pas de décodeur HEVC";
        return;
    }
    codec_->context.reset(avcodec_alloc_context3(hevc));
    codec_->frame.reset(av_frame_alloc());
    codec_->packet.reset(av_packet_alloc());
    codec_->last.reset(av_frame_alloc());
    if (!codec_->context || !codec_->frame || !codec_->packet || !codec_->last) {
        codec_->failure = "mémoire";
        return;
    }
    // Frame threads would hold pictures back until later input arrives; with one thread and low
    // delay, a picture can come out of the decode() call that brought it.
    codec_->context->thread_count = 1;
    codec_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (int r = avcodec_open2(codec_->context.get(), hevc, nullptr); r < 0) {
        codec_->failure = averrorText(r);
        // ready() and decode() judge by the context alone, so one that failed to open must not
        // stay.
        codec_->context.reset();
    }
}

HevcDecoder::~HevcDecoder() = default;

bool HevcDecoder::ready(std::string* why) const {
    if (why) *why = codec_->failure;
    return codec_->context != nullptr;
}

void HevcDecoder::configure(const std::vector<std::vector<std::uint8_t>>& parameterSets) {
    // Sets not yet used are replaced, not added to. Two sets of 24 and 40 bytes give 4 + 24 + 4 +
    // 40 = 72 pending bytes.
    pendingSets_.clear();
    for (const auto& set : parameterSets) {
        pendingSets_.insert(pendingSets_.end(), std::begin(startCode), std::end(startCode));
        pendingSets_.insert(pendingSets_.end(), set.begin(), set.end());
    }
}

std::optional<HevcDecoder::Rgb> HevcDecoder::lastPicture() const {
    const AVFrame* frame = codec_->last.get();
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0]) return std::nullopt;
    SwsContext* scale = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                       nullptr);
    if (!scale) return std::nullopt;
    Rgb rgb;
    rgb.width = frame->width;
    rgb.height = frame->height;
    // Three bytes a pixel without row padding: 1920 by 1080 takes 6,220,800 bytes. The factors are
    // widened first so that the product isn't formed in int.
    rgb.pixels.resize(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 3);
    std::uint8_t* planes[4] = {rgb.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame->width * 3, 0, 0, 0};
    const int rows = sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scale);
    if (rows != frame->height) return std::nullopt;
    return rgb;
}

std::optional<std::vector<int>> HevcDecoder::nalTypes(const std::vector<std::uint8_t>& data) {
    const NalUnits split = NalUnits::split(data);
    if (!split.ok()) return std::nullopt;
    std::vector<int> types;
    for (const auto& unit : split.units) types.push_back(hevcNalType(unit));
    return types;
}

HevcDecoder::Result HevcDecoder::decode(const std::vector<std::uint8_t>& data) {
    Result result;
    if (!codec_->context) {
        result.error = codec_->failure;
        return result;
    }
    // The sets go in front of one packet. A moved-from vector has no promised content, hence the
    // clear().
    std::vector<std::uint8_t> annexB = std::move(pendingSets_);
    pendingSets_.clear();
    const NalUnits split = NalUnits::split(data);
    switch (split.fault) {
    case NalUnits::Fault::none: break;
    case NalUnits::Fault::cutLength: result.error = "longueur de NAL coupée"; return result;
    case NalUnits::Fault::overrun: result.error = "NAL plus longue que l'image"; return result;
    case NalUnits::Fault::empty: result.error = "NAL vide"; return result;
    }
    for (const auto& unit : split.units) {
        annexB.insert(annexB.end(), std::begin(startCode), std::end(startCode));
        annexB.insert(annexB.end(), unit.begin(), unit.end());
    }
    if (annexB.empty()) {
        result.error = "image vide";
        return result;
    }
    AVPacket* packet = codec_->packet.get();
    av_packet_unref(packet);
    // av_new_packet adds the zeroed padding that libavcodec may read past the end of the data,
    // which annexB lacks; hence the copy.
    if (av_new_packet(packet, static_cast<int>(annexB.size())) < 0) {
        result.error = "mémoire";
        return result;
    }
    std::copy(annexB.begin(), annexB.end(), packet->data);
    if (int r = avcodec_send_packet(codec_->context.get(), packet); r < 0) {
        result.error = averrorText(r);
        av_packet_unref(packet);
        return result;
    }
    av_packet_unref(packet);
    for (;;) {
        int r = avcodec_receive_frame(codec_->context.get(), codec_->frame.get());
        // EAGAIN means that the decoder wants more input: a normal end of the loop, even with no
        // picture out.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            result.error = averrorText(r);
            break;
        }
        const bool damaged = (codec_->frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || codec_->frame->decode_error_flags;
        if (damaged) result.error = "image abîmée";
        // The size is read before av_frame_move_ref, which resets the source frame. A damaged
        // picture is still listed and kept, with the error set beside it.
        result.pictures.push_back({codec_->frame->width, codec_->frame->height});
        // av_frame_move_ref expects an empty destination; without the unref the older picture's
        // buffers would leak.
        av_frame_unref(codec_->last.get());
        av_frame_move_ref(codec_->last.get(), codec_->frame.get());
    }
    return result;
}

} // namespace kestrion::sim
