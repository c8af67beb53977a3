#pragma once

#include <cstdint>
#include <string>

namespace kestrion {

// The frame parser's error, as a value.
class ProtocolError final {
public:
    enum class Kind : std::uint8_t { payloadTooLarge, badMagic };

    static ProtocolError payloadTooLarge(std::uint32_t declaredLength) {
        return ProtocolError(Kind::payloadTooLarge, declaredLength);
    }
    static ProtocolError badMagic() { return ProtocolError(Kind::badMagic, 0); }

    Kind kind() const { return kind_; }
    // The length the header declared; 0 for badMagic.
    std::uint32_t declaredLength() const { return declaredLength_; }
    // "badMagic" or "payloadTooLarge(<n>)": the text the connection reports.
    const std::string& name() const { return name_; }

    bool operator==(const ProtocolError& other) const {
        return kind_ == other.kind_ && declaredLength_ == other.declaredLength_;
    }

private:
    ProtocolError(Kind kind, std::uint32_t declaredLength)
        : kind_(kind), declaredLength_(declaredLength),
          name_(kind == Kind::badMagic ? std::string("badMagic")
                                       : "payloadTooLarge(" + std::to_string(declaredLength) + ")") {}

    Kind kind_;
    std::uint32_t declaredLength_;
    std::string name_;
};

} // namespace kestrion
