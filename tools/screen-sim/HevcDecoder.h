#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::sim {

// Decodes the host's HEVC the way the screen receives it: parameter sets from
// the video configuration, pictures as 4-byte length-prefixed NAL units.
class HevcDecoder final {
public:
    struct Picture {
        int width = 0;
        int height = 0;
    };
    // A decoded picture as 8-bit RGB rows, top to bottom.
    struct Rgb {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
    };
    struct Result {
        std::vector<Picture> pictures; // decoded by this call
        std::string error;             // empty when the decoder took the data
    };

    HevcDecoder();
    ~HevcDecoder();
    HevcDecoder(const HevcDecoder&) = delete;
    HevcDecoder& operator=(const HevcDecoder&) = delete;

    // False (with why) when no HEVC decoder is available.
    bool ready(std::string* why = nullptr) const;
    // A new configuration: the sets go in front of the next picture.
    void configure(const std::vector<std::vector<std::uint8_t>>& parameterSets);
    Result decode(const std::vector<std::uint8_t>& lengthPrefixed);

    // The last picture decoded, converted to RGB; nothing before the first.
    std::optional<Rgb> lastPicture() const;

    // NAL unit types of length-prefixed data; nothing when a length runs past the end.
    static std::optional<std::vector<int>> nalTypes(const std::vector<std::uint8_t>& lengthPrefixed);
    // Whether a type is a random-access picture (IDR, CRA, BLA).
    static bool isRandomAccess(int nalType) { return nalType >= 16 && nalType <= 21; }

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::vector<std::uint8_t> pendingSets_;
};

} // namespace kestrion::sim
