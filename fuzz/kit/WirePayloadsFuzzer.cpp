/*
 * Checks that decoders for untrusted payloads are stable: a value that decodes is encoded again,
 * and the second decode must equal the first. One selector byte sends the remaining input to a
 * single decoder, or to the name cleaner or the clock estimator, which have rules of their own. A
 * payload that a decoder rejects ends the run normally, while a broken rule aborts the process,
 * which the fuzzer reports as a crash. No state is carried from one input to the next.
 */
#include "kit/ByeReason.h"
#include "kit/ClockOffsetEstimator.h"
#include "kit/FrameReport.h"
#include "kit/Hello.h"
#include "kit/HelloAck.h"
#include "kit/HostStatus.h"
#include "kit/Ping.h"
#include "kit/Pong.h"
#include "kit/SanitizedName.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"
#include "kit/WifiKeyMessage.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

using namespace kestrion;

namespace {

// Unlike assert, this still stops the run when NDEBUG is defined.
void check(bool condition) {
    if (!condition) std::abort();
}

// Whatever decodes must build a payload that decodes to the same value.
template <typename T> void roundTrip(std::span<const std::uint8_t> payload) {
    const auto value = T::decode(payload);
    if (!value) return;
    const WireMessage message = value->wireMessage();
    const auto again = T::decode(message.payload);
    check(again && *again == *value);
}

} // namespace

// First byte picks the decoder; the rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The selector byte must exist before it is read; an input of one byte is valid and gives an
    // empty payload.
    if (size == 0) return 0;
    const std::span<const std::uint8_t> payload(data + 1, size - 1);
    switch (data[0] % 13) {
    case 0: roundTrip<Ping>(payload); break;
    case 1: roundTrip<Pong>(payload); break;
    case 2: roundTrip<FrameReport>(payload); break;
    case 3: roundTrip<VideoConfig>(payload); break;
    case 4: {
        // The selector byte is passed on here too, so this case only sees values such as 4, 17 and
        // 30, which leave 4 when divided by 13.
        const WireMessage message(MessageType::videoFrame, data[0], {payload.begin(), payload.end()});
        if (const auto frame = VideoFrame::decode(message)) {
            const auto again = VideoFrame::decode(frame->wireMessage());
            check(again && *again == *frame);
        }
        break;
    }
    case 5: {
        const auto hello = Hello::decode(payload);
        if (!hello) break;
        // Cleaned texts stay as they are when sent again.
        const auto again = Hello::decode(hello->wireMessage().payload);
        check(again && *again == *hello);
        (void)hello->peerInfo();
        break;
    }
    case 6: roundTrip<HelloAck>(payload); break;
    case 7: roundTrip<SessionRequest>(payload); break;
    case 8: roundTrip<SessionEnd>(payload); break;
    case 9: roundTrip<HostStatus>(payload); break;
    case 10: {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        const std::string once = sanitizedName(text);
        check(once.size() <= sanitizedNameMaxBytes);
        // Cleaning must be idempotent, or a name would change each time it is passed on.
        check(sanitizedName(once) == once);
        break;
    }
    case 11: {
        // Stamps taken from the input: no sample may break the window or the sign of the round trip.
        ClockOffsetEstimator estimator;
        // Each sample takes 28 bytes: 20 for the pong, then 8 for the local time, high byte first.
        // A payload of 70 bytes gives samples at 0 and 28, and the last 14 bytes are ignored.
        for (std::size_t at = 0; at + 28 <= payload.size(); at += 28) {
            const auto pong = Pong::decode(payload.subspan(at, 20));
            std::uint64_t now = 0;
            for (std::size_t i = 0; i < 8; ++i) now = (now << 8) | payload[at + 20 + i];
            if (const auto sample = estimator.add(*pong, now)) check(sample->rttMicros >= 0);
            check(estimator.samples().size() <= ClockOffsetEstimator::window);
        }
        if (payload.size() > 0) (void)byeReasonFromRaw(payload[0]);
        break;
    }
    case 12: {
        const auto message = WifiKeyMessage::decode(payload);
        if (!message) break;
        // A message may decode without a key, but a key that is present must be exactly 32 bytes.
        check(!message->key || message->key->size() == 32);
        const auto again = WifiKeyMessage::decode(message->wireMessage().payload);
        check(again && again->step == message->step && again->key == message->key && again->reason == message->reason &&
              again->kept == message->kept);
        break;
    }
    }
    return 0;
}
