/*
 * Packs one input event with its stamp into a compact big-endian payload and unpacks it again. The
 * payload starts with the sequence number and send time, 12 bytes in all, followed by a body whose
 * layout depends on the message type. encode picks the type from the variant's alternative; decode
 * goes the other way, choosing a body reader by type. The payload carries no field names or
 * lengths, so each reader must take its fields in exactly the order encode writes them.
 */
#include "kit/InputEvent.h"

#include "kit/ByteReader.h"

#include <bit>
#include <cmath>
#include <type_traits>

namespace kestrion {

namespace {

constexpr std::uint8_t touchType = rawValue(MessageType::touch);
constexpr std::uint8_t scrollType = rawValue(MessageType::scroll);
constexpr std::uint8_t secondaryClickType = rawValue(MessageType::secondaryClick);
constexpr std::uint8_t pencilType = rawValue(MessageType::pencil);
constexpr std::uint8_t keyType = rawValue(MessageType::key);

// Appends big-endian values to one buffer. take() moves that buffer out, so it comes last.
class Writer {
public:
    explicit Writer(std::size_t size) { bytes_.reserve(size); }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) {
        // The highest byte goes first: 0x01020304 is stored as 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void u64(std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // Sends the float's bit pattern unchanged, so 1.0 travels as 3F 80 00 00 and comes back
    // exactly.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The payload reader with the float rule of the input events: a value whose
// exponent bits are all set (infinity, NaN) gives nothing.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : bytes_(data) {}
    std::optional<std::uint8_t> u8() { return bytes_.readUInt8(); }
    std::optional<std::uint32_t> u32() { return bytes_.readUInt32(); }
    std::optional<std::uint64_t> u64() { return bytes_.readUInt64(); }
    std::optional<float> f32() {
        auto bits = bytes_.readUInt32();
        // The mask keeps the eight exponent bits. 1.0 is 0x3F800000 and passes; infinity,
        // 0x7F800000, and NaN, such as 0x7FC00000, are refused whatever their sign.
        if (!bits || (*bits & 0x7F80'0000u) == 0x7F80'0000u) return std::nullopt;
        return std::bit_cast<float>(*bits);
    }

private:
    ByteReader bytes_;
};

std::optional<TouchInput> readTouch(Reader& r) {
    auto phase = r.u8();
    if (!phase) return std::nullopt;
    auto p = touchPhaseFromRaw(*phase);
    if (!p) return std::nullopt;
    auto finger = r.u8();
    auto x = r.f32();
    auto y = x ? r.f32() : std::nullopt;
    // A missing or non-finite coordinate refuses the whole touch, so no half-filled event gets
    // out.
    if (!finger || !x || !y) return std::nullopt;
    return TouchInput{*p, *finger, *x, *y};
}

std::optional<ScrollInput> readScroll(Reader& r) {
    auto phase = r.u8();
    if (!phase) return std::nullopt;
    auto p = scrollPhaseFromRaw(*phase);
    if (!p) return std::nullopt;
    ScrollInput s{*p};
    // The pointers are listed in wire order; reordering them would swap values without any error,
    // since every field is a plain float.
    for (float* f : {&s.x, &s.y, &s.dx, &s.dy}) {
        auto v = r.f32();
        if (!v) return std::nullopt;
        *f = *v;
    }
    return s;
}

std::optional<SecondaryClickInput> readSecondaryClick(Reader& r) {
    auto x = r.f32();
    if (!x) return std::nullopt;
    auto y = r.f32();
    if (!y) return std::nullopt;
    return SecondaryClickInput{*x, *y};
}

std::optional<PencilInput> readPencil(Reader& r) {
    auto phase = r.u8();
    if (!phase) return std::nullopt;
    auto p = pencilPhaseFromRaw(*phase);
    if (!p) return std::nullopt;
    auto predicted = r.u8();
    if (!predicted) return std::nullopt;
    // Only the lowest bit counts: 1 and 3 read as predicted, 0 and 2 as not. encode writes just 0
    // or 1.
    PencilInput pencil{*p, (*predicted & 1) != 0};
    for (float* f : {&pencil.x, &pencil.y, &pencil.pressure, &pencil.altitude, &pencil.azimuth}) {
        auto v = r.f32();
        if (!v) return std::nullopt;
        *f = *v;
    }
    return pencil;
}

std::optional<KeyInput> readKey(Reader& r) {
    auto code = r.u8();
    if (!code) return std::nullopt;
    auto key = keyCodeFromRaw(*code);
    if (!key) return std::nullopt;
    auto phase = r.u8();
    if (!phase) return std::nullopt;
    auto p = keyPhaseFromRaw(*phase);
    if (!p) return std::nullopt;
    return KeyInput{*key, *p};
}

// Wraps a typed body in the common event type and passes a failed read on as nothing, which lets
// decode treat the five readers alike.
template <typename T> std::optional<InputEvent> lift(std::optional<T> v) {
    if (!v) return std::nullopt;
    return InputEvent(*v);
}

} // namespace

std::optional<TouchPhase> touchPhaseFromRaw(std::uint8_t raw) {
    // The range check has to come before the cast, because the cast itself accepts any byte, even
    // one that names no phase.
    if (raw > 3) return std::nullopt;
    return static_cast<TouchPhase>(raw);
}

std::optional<ScrollPhase> scrollPhaseFromRaw(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<ScrollPhase>(raw);
}

std::optional<PencilPhase> pencilPhaseFromRaw(std::uint8_t raw) {
    if (raw > 4) return std::nullopt;
    return static_cast<PencilPhase>(raw);
}

std::optional<KeyCode> keyCodeFromRaw(std::uint8_t raw) {
    // Unlike the phases, key codes start at 1, so a zero byte is refused.
    if (raw < 1 || raw > 10) return std::nullopt;
    return static_cast<KeyCode>(raw);
}

std::optional<KeyPhase> keyPhaseFromRaw(std::uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<KeyPhase>(raw);
}

InputEvent::Encoded InputEvent::encode(const InputStamp& stamp) const {
    // The longest payload is the pencil's: 12 bytes of stamp, 2 single bytes and 5 floats of 4
    // bytes, 34 in total. Shorter events fit as well, so the buffer never has to grow.
    Writer w(34);
    w.u32(stamp.sequence);
    w.u64(stamp.sentMicros);
    // The visitor writes the body and returns the matching type, keeping the two choices in one
    // place.
    std::uint8_t type = std::visit(
        [&w](const auto& e) -> std::uint8_t {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, TouchInput>) {
                w.u8(static_cast<std::uint8_t>(e.phase));
                w.u8(e.finger);
                w.f32(e.x);
                w.f32(e.y);
                return touchType;
            } else if constexpr (std::is_same_v<T, ScrollInput>) {
                w.u8(static_cast<std::uint8_t>(e.phase));
                w.f32(e.x);
                w.f32(e.y);
                w.f32(e.dx);
                w.f32(e.dy);
                return scrollType;
            } else if constexpr (std::is_same_v<T, SecondaryClickInput>) {
                w.f32(e.x);
                w.f32(e.y);
                return secondaryClickType;
            } else if constexpr (std::is_same_v<T, PencilInput>) {
                w.u8(static_cast<std::uint8_t>(e.phase));
                w.u8(e.predicted ? 1 : 0);
                w.f32(e.x);
                w.f32(e.y);
                w.f32(e.pressure);
                w.f32(e.altitude);
                w.f32(e.azimuth);
                return pencilType;
            } else {
                // This last branch takes whatever the tests above did not, which today is KeyInput
                // alone. A new alternative in the variant needs its own branch before it.
                w.u8(static_cast<std::uint8_t>(e.key));
                w.u8(static_cast<std::uint8_t>(e.phase));
                return keyType;
            }
        },
        value);
    return Encoded{static_cast<MessageType>(type), w.take()};
}

std::optional<DecodedInput> InputEvent::decode(std::uint8_t type, std::span<const std::uint8_t> payload) {
    // Refusing other types up front is what allows the switch below to read its default case as a
    // key event.
    if (type != touchType && type != scrollType && type != secondaryClickType && type != pencilType && type != keyType)
        return std::nullopt;
    Reader r(payload);
    // The stamp comes first for all five types, so it is read before the type matters. A payload
    // under 12 bytes ends here.
    auto sequence = r.u32();
    if (!sequence) return std::nullopt;
    auto sent = r.u64();
    if (!sent) return std::nullopt;
    std::optional<InputEvent> event;
    switch (type) {
    case touchType: event = lift(readTouch(r)); break;
    case scrollType: event = lift(readScroll(r)); break;
    case secondaryClickType: event = lift(readSecondaryClick(r)); break;
    case pencilType: event = lift(readPencil(r)); break;
    default: event = lift(readKey(r)); break;
    }
    // A stamp without a valid body is dropped as a whole; the caller never gets the sequence
    // number alone.
    if (!event) return std::nullopt;
    return DecodedInput{InputStamp{*sequence, *sent}, *event};
}

} // namespace kestrion
