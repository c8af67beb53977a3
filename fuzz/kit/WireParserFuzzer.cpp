#include "kit/MessageParser.h"
#include "kit/ProtocolV1.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace kestrion;

namespace {

struct Outcome {
    std::vector<WireMessage> messages;
    bool failed = false;
    std::size_t buffered = 0;
};

// Feeds the stream in chunks of the given sizes (cycled), collecting what comes out.
Outcome run(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes) {
    Outcome outcome;
    MessageParser parser;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t size = std::min<std::size_t>(stream.size() - at, 1 + sizes[i % sizes.size()]);
        auto part = parser.feed(stream.subspan(at, size));
        if (part.failed()) {
            outcome.failed = true;
            // A failed parser keeps failing and stores nothing more.
            const std::size_t kept = parser.bufferedBytes();
            auto again = parser.feed(stream.subspan(at, size));
            if (!again.failed() || !again.messages.empty() || *again.error != *part.error) std::abort();
            if (parser.bufferedBytes() != kept) std::abort();
            break;
        }
        outcome.messages.insert(outcome.messages.end(), part.messages.begin(), part.messages.end());
        at += size;
        if (parser.bufferedBytes() > ProtocolV1::headerSize + ProtocolV1::maxPayload) std::abort();
    }
    outcome.buffered = parser.bufferedBytes();
    return outcome;
}

} // namespace

// First byte: how many chunk-size bytes follow; then the sizes; the rest is the
// stream. Cut one way or in one piece, the stream must give the same messages
// (up to an error), and every message must frame back to its own bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = std::min<std::size_t>(data[0] % 8 + 1, size - 1);
    if (count == 0) return 0;
    const std::span<const std::uint8_t> sizes(data + 1, count);
    const std::span<const std::uint8_t> stream(data + 1 + count, size - 1 - count);
    const std::uint8_t whole[] = {255};

    const Outcome cut = run(stream, sizes);
    const Outcome once = stream.size() <= 256 ? run(stream, whole) : cut;
    if (!cut.failed && !once.failed && (cut.messages != once.messages || cut.buffered != once.buffered)) std::abort();
    if (cut.failed != once.failed) std::abort();

    for (const WireMessage& message : cut.messages) {
        MessageParser again;
        const auto back = again.feed(ProtocolV1::frame(message.rawType, message.flags, message.payload)).messages;
        if (back.size() != 1 || back[0] != message) std::abort();
    }
    return 0;
}
