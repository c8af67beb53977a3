#pragma once

#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"
#include "tools/screen-sim/HevcDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::sim {

// What the screen checks in the video it receives: a configuration before the
// first frame and a key frame with every new configuration, frame numbers that
// never go back within one configuration, key marks that match the pictures,
// and pictures that decode to the configured size. The pass-through encoder's
// configuration (one set "BGRA") means raw rows of that size instead of HEVC.
class VideoCheck final {
public:
    struct Figures {
        std::int64_t configs = 0;
        std::int64_t frames = 0;
        std::int64_t keyFrames = 0;
        std::int64_t repeated = 0; // same number again: a re-encoded image
        std::int64_t gaps = 0;     // numbers skipped (images the host did not send)
        std::int64_t decoded = 0;
        std::int64_t decodeErrors = 0;
        std::int64_t bytes = 0;
        int lastWidth = 0;
        int lastHeight = 0;
        std::map<std::string, std::int64_t> problems;
    };
    struct FrameNote {
        std::vector<std::string> problems;
        std::optional<HevcDecoder::Picture> picture;
        std::string decodeError;
    };

    // `keepPicture`: the last picture stays at hand for lastPicture(), across links.
    explicit VideoCheck(bool decode, bool keepPicture = false);

    // A new link, or a display that ended: the next frame needs a configuration again.
    void reset();
    std::vector<std::string> onConfig(const VideoConfig& config);
    FrameNote onFrame(const VideoFrame& frame);

    const Figures& figures() const { return figures_; }
    // The last picture decoded (or received raw) while pictures are kept.
    std::optional<HevcDecoder::Rgb> lastPicture() const;
    // As binary PPM; false with why.
    static bool writePpm(const HevcDecoder::Rgb& picture, const std::string& path, std::string& error);
    bool isRaw() const { return raw_; }

private:
    void note(std::vector<std::string>& list, const char* problem);

    bool decode_;
    bool keepPicture_;
    std::optional<HevcDecoder::Rgb> kept_; // from a decoder or raw frame gone since
    std::optional<VideoConfig> config_;
    bool raw_ = false;
    bool keyDue_ = false;
    std::optional<std::uint32_t> lastNumber_;
    std::unique_ptr<HevcDecoder> decoder_;
    Figures figures_;
};

} // namespace kestrion::sim
