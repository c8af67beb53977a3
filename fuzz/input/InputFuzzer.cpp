#include "kit/InputEvent.h"
#include "platform/events/DoubleClickInterval.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace kestrion;

// First byte: the message type; the rest: the payload. Whatever decodes must
// encode back to a payload that decodes to the same event.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> payload(data + 1, size - 1);
    for (std::uint8_t type :
         {data[0], std::uint8_t(10), std::uint8_t(11), std::uint8_t(12), std::uint8_t(13), std::uint8_t(18)}) {
        auto decoded = InputEvent::decode(type, payload);
        if (!decoded) continue;
        auto encoded = decoded->event.encode(decoded->stamp);
        if (static_cast<std::uint8_t>(encoded.type) != type) std::abort();
        auto again = InputEvent::decode(type, encoded.payload);
        if (!again || !(*again == *decoded)) std::abort();
    }
    (void)xsettingsDoubleClickMillis(std::span<const std::uint8_t>(data, size));
    return 0;
}
