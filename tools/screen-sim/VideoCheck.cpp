/*
 * Checks a received video stream against its configuration and keeps running totals. A
 * configuration selects raw or HEVC handling and arms the key-frame and numbering checks; each
 * frame then passes those checks and, where enabled, the decoder. Problems never stop the stream:
 * they are returned to the caller and counted by name. The newest picture lives either in the
 * decoder or in a saved copy, and the saved copy wins, so it must be dropped whenever the decoder
 * produces something newer.
 */
#include "tools/screen-sim/VideoCheck.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kestrion::sim {

namespace {

const std::vector<std::uint8_t> rawTag{'B', 'G', 'R', 'A'};

} // namespace

VideoCheck::VideoCheck(bool decode, bool keepPicture) : decode_(decode), keepPicture_(keepPicture) {}

// Records a problem twice: in the list for this one call and in the totals, where a name seen for
// the first time starts at zero.
void VideoCheck::note(std::vector<std::string>& list, const char* problem) {
    list.emplace_back(problem);
    ++figures_.problems[problem];
}

// Forgets the stream but not the totals, which therefore span several links. The picture must be
// saved before the decoder holding it is destroyed.
void VideoCheck::reset() {
    // Nothing kept means the decoder holds the newest picture.
    if (keepPicture_ && decoder_ && !kept_) kept_ = decoder_->lastPicture();
    config_.reset();
    keyDue_ = false;
    lastNumber_.reset();
    decoder_.reset();
}

// The configuration is adopted even when problems are noted, so later frames are still measured
// against it.
std::vector<std::string> VideoCheck::onConfig(const VideoConfig& config) {
    std::vector<std::string> problems;
    ++figures_.configs;
    if (config.codec != VideoConfig::hevc) note(problems, "unknownCodec");
    if (config.width <= 0 || config.height <= 0) note(problems, "emptyPicture");
    raw_ = config.parameterSets.size() == 1 && config.parameterSets[0] == rawTag;
    if (!raw_) {
        // HEVC carries its video, sequence and picture parameter sets.
        std::vector<int> types;
        // The HEVC NAL type is the six bits after the top bit of the first byte: 0x40 gives 32,
        // 0x42 gives 33 and 0x44 gives 34. Empty sets have no such byte and are skipped.
        for (const auto& set : config.parameterSets)
            if (!set.empty()) types.push_back((set[0] >> 1) & 0x3F);
        // Stops at the first missing type, so one configuration yields this problem once however
        // many sets are absent.
        for (int wanted : {32, 33, 34})
            if (std::find(types.begin(), types.end(), wanted) == types.end()) {
                note(problems, "missingParameterSet");
                break;
            }
        if (decode_) {
            // An existing decoder is reused. Its last picture is saved before it is reconfigured,
            // unless a saved one is already there and therefore newer.
            if (!decoder_) decoder_ = std::make_unique<HevcDecoder>();
            else if (keepPicture_ && !kept_) kept_ = decoder_->lastPicture();
            decoder_->configure(config.parameterSets);
        }
    }
    config_ = config;
    keyDue_ = true;
    // Numbering starts afresh, so the first frame after a configuration may carry any number.
    lastNumber_.reset();
    return problems;
}

VideoCheck::FrameNote VideoCheck::onFrame(const VideoFrame& frame) {
    FrameNote out;
    ++figures_.frames;
    figures_.bytes += static_cast<std::int64_t>(frame.data.size());
    if (frame.isKeyFrame) ++figures_.keyFrames;
    if (!config_) {
        note(out.problems, "frameBeforeConfig");
        return out;
    }
    if (keyDue_ && !frame.isKeyFrame) note(out.problems, "configWithoutKeyFrame");
    // Cleared by whatever frame comes first, so a missing key frame is reported once and not for
    // each frame that follows.
    keyDue_ = false;
    // After 10, another 10 is a repeat, 7 goes backwards, and 13 counts as one gap, not two.
    // Wrapping is allowed: from 0xFFFFFFFF to 0 the difference is too large to be a step back, and
    // the 32-bit sum also gives 0, so nothing is noted.
    if (lastNumber_) {
        if (frame.number == *lastNumber_) {
            ++figures_.repeated;
        } else if (frame.number < *lastNumber_ && *lastNumber_ - frame.number < 0x80000000u) {
            note(out.problems, "numberBackwards");
        } else if (frame.number != *lastNumber_ + 1) {
            ++figures_.gaps;
        }
    }
    lastNumber_ = frame.number;

    if (raw_) {
        // Widened to 64 bits before multiplying so large sizes do not overflow int. At four bytes
        // per pixel, 1920 by 1080 expects 8294400 bytes.
        const auto expected = static_cast<std::uint64_t>(config_->width) * static_cast<std::uint64_t>(config_->height) *
                              4;
        if (frame.data.size() != expected) {
            note(out.problems, "rawSizeMismatch");
        } else {
            // Raw frames count as decoded even with decoding turned off, since no decoder is
            // involved.
            ++figures_.decoded;
            out.picture = HevcDecoder::Picture{static_cast<int>(config_->width), static_cast<int>(config_->height)};
            if (keepPicture_) {
                HevcDecoder::Rgb rgb{out.picture->width, out.picture->height, {}};
                rgb.pixels.reserve(frame.data.size() / 4 * 3);
                // Reorders each pixel and drops the fourth byte: 10, 20, 30, 255 becomes 30, 20,
                // 10.
                for (std::size_t i = 0; i + 3 < frame.data.size(); i += 4)
                    rgb.pixels.insert(rgb.pixels.end(), {frame.data[i + 2], frame.data[i + 1], frame.data[i]});
                kept_ = std::move(rgb);
            }
        }
    } else {
        auto types = HevcDecoder::nalTypes(frame.data);
        if (!types) {
            note(out.problems, "badNalLengths");
        } else {
            const bool randomAccess = std::any_of(types->begin(), types->end(), HevcDecoder::isRandomAccess);
            // Noted in both directions: a key mark without a random-access unit, and such a unit
            // without the mark.
            if (randomAccess != frame.isKeyFrame) note(out.problems, "keyFlagMismatch");
        }
        // Data that could not be split into units is not given to the decoder.
        if (decode_ && decoder_ && types) {
            auto result = decoder_->decode(frame.data);
            if (!result.error.empty()) {
                ++figures_.decodeErrors;
                out.decodeError = result.error;
            }
            // This decoder's picture is newer than any kept before.
            if (!result.pictures.empty()) kept_.reset();
            // One frame may yield no picture or several; the last one ends up in the note, while
            // every one is counted and checked for size.
            for (const auto& picture : result.pictures) {
                ++figures_.decoded;
                out.picture = picture;
                if (picture.width != config_->width || picture.height != config_->height)
                    note(out.problems, "decodedSizeMismatch");
            }
        }
    }
    if (out.picture) {
        figures_.lastWidth = out.picture->width;
        figures_.lastHeight = out.picture->height;
    }
    return out;
}

// The saved picture comes first because onFrame() clears it as soon as the decoder has a newer
// one.
std::optional<HevcDecoder::Rgb> VideoCheck::lastPicture() const {
    if (!keepPicture_) return std::nullopt;
    if (kept_) return kept_;
    return decoder_ ? decoder_->lastPicture() : std::nullopt;
}

bool VideoCheck::writePpm(const HevcDecoder::Rgb& picture, const std::string& path, std::string& error) {
    // Three bytes per pixel, so a 2 by 1 picture needs exactly 6. Checking before opening the file
    // keeps a bad picture from truncating an existing one.
    const std::size_t expected = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() != expected) {
        error = "no whole picture";
        return false;
    }
    // The deleter closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    const std::string head = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    // Flushing here brings out write errors, such as a full disk, that buffering would delay until
    // fclose, whose result the deleter discards.
    if (std::fwrite(head.data(), 1, head.size(), file.get()) != head.size() ||
        std::fwrite(picture.pixels.data(), 1, expected, file.get()) != expected || std::fflush(file.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace kestrion::sim
