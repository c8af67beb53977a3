#include "Kestrion/engine/HostEngine.h"
#include "platform/text/LogNumber.h"

#include <charconv>

namespace kestrion {

// Video delivery: captured image → encoder → link.

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds resendAfter{100};
constexpr std::int64_t refusalsThatFail = 5;
// The frame header that goes before every payload on the wire.
constexpr std::int64_t frameHeaderBytes = 8;

std::string decimal(std::int64_t value) { return logNumber::integer(value); }

} // namespace

void HostEngine::onFrame(const SourceFrame& frame) {
    assertOnQueue(*queue);
    if (!encoder || !connection) return;
    firstFrameCaptured = true;
    lastFrame = frame;
    lastFrameAt = clock.now();
    // Skipped images are not queued: the last one goes once the link has drained.
    if (connection->link()->pendingBytes() > pendingByteLimit) {
        second.framesSkipped += 1;
        resendNeeded = true;
        return;
    }
    resendNeeded = false;
    encodeImage(frame, frame.captureMicros);
}

void HostEngine::resendLastFrame() {
    assertOnQueue(*queue);
    if (!resendNeeded || !lastFrame || !encoder || !connection) return;
    // A date stepped back counts as due, so a clock change cannot stall resends.
    const auto since = clock.now() - lastFrameAt;
    if (since >= decltype(since)::zero() && since < resendAfter) return;
    if (connection->link()->pendingBytes() > pendingByteLimit) return;
    resendNeeded = false;
    const std::uint64_t now = clock.monotonicMicros();
    // The same pixels, stamped anew: the screen measures its delay from this encoding.
    SourceFrame again{lastFrame->pixels, lastFrame->number, now};
    encodeImage(again, now);
}

void HostEngine::encodeImage(const SourceFrame& frame, std::uint64_t presentationMicros) {
    assertOnQueue(*queue);
    // The encoded bytes are boxed once, so the hop does not copy them.
    using Boxed = std::shared_ptr<const VideoEncoder::Output>;
    std::function<void(Boxed)> delivered =
        guarded<Boxed>(Guard::both, [](HostEngine& e, Boxed boxed) { e.deliver(*boxed); });
    VideoEncoder::OutputHandler output = [delivered](VideoEncoder::Output out) {
        delivered(std::make_shared<const VideoEncoder::Output>(std::move(out)));
    };
    VideoEncoder::FailureHandler failure =
        guarded<std::int32_t>(Guard::both, [](HostEngine& e, std::int32_t status) { e.onEncodeError(status); });
    encoder->encode(frame, presentationMicros, std::move(output), std::move(failure));
}

void HostEngine::deliver(const VideoEncoder::Output& output) {
    assertOnQueue(*queue);
    if (!connection) return;
    if (!sentConfig || output.config != *sentConfig) {
        if (!output.frame.isKeyFrame) {
            // The screen cannot decode it without the new configuration; ask for the
            // key frame that carries it rather than wait for the next natural one.
            if (encoder) encoder->requestKeyFrame();
            resendNeeded = true;
            return;
        }
        sentConfig = output.config;
        inputSuspended = false;
        connection->sendNow(output.config.wireMessage());
        log.write("vidéo : videoConfig envoyé (" + decimal(output.config.width) + " × " +
                  decimal(output.config.height) + ", " +
                  decimal(static_cast<std::int64_t>(output.config.parameterSets.size())) + " jeux de paramètres)");
    }
    encodeFailures = 0;

    // Framed in one buffer: the encoded bytes are copied once on their way to the link.
    std::vector<std::uint8_t> frame = output.frame.frameBytes();
    const std::int64_t payloadBytes = static_cast<std::int64_t>(frame.size()) - frameHeaderBytes;
    connection->sendFramedNow(std::move(frame));

    rememberCapture(output.frame.number, output.frame.captureMicros);

    second.framesSent += 1;
    second.bytesSent += payloadBytes + frameHeaderBytes;
    second.encodeMicros.push_back(output.encodeMicros);
    if (output.frame.isKeyFrame) second.keyFrames += 1;

    if (machine.state.is(SessionState::Case::linked))
        transition(SessionState::inSession(machine.state.linkKind().value_or(LinkKind::cable)));
}

void HostEngine::rememberCapture(std::uint32_t number, std::uint64_t captureMicros) {
    assertOnQueue(*queue);
    recentCaptures[number] = captureMicros;
    if (recentCaptures.size() > recentCaptureLimit) recentCaptures.erase(number - recentCaptureLimit);
    // Skipped images leave gaps in the numbers, so the entry 600 back may not be
    // there: drop the ones furthest behind the newest (wrapping) until 600 remain.
    while (recentCaptures.size() > recentCaptureLimit) {
        auto oldest = recentCaptures.begin();
        std::uint32_t oldestAge = 0;
        for (auto it = recentCaptures.begin(); it != recentCaptures.end(); ++it) {
            const std::uint32_t age = number - it->first;
            if (age > oldestAge) {
                oldestAge = age;
                oldest = it;
            }
        }
        recentCaptures.erase(oldest);
    }
}

void HostEngine::onEncodeError(std::int32_t status) {
    assertOnQueue(*queue);
    if (!displaying) return;
    if (encodeFailures == 0) log.write("encodeur : image refusée (code " + decimal(status) + ")");
    encodeFailures += 1;
    if (encodeFailures >= refusalsThatFail)
        failDisplay("encodeur : " + decimal(encodeFailures) + " images refusées d'affilée (code " + decimal(status) +
                    ")");
}

} // namespace kestrion
