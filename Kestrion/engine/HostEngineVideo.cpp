#include "Kestrion/engine/HostEngine.h"
#include "platform/text/LogNumber.h"

#include <charconv>

namespace kestrion {

// Video delivery: captured image → encoder → link.

namespace {

using namespace std::chrono_literals;

std::string decimal(std::int64_t value) { return logNumber::integer(value); }

} // namespace

void HostEngine::onFrame(const SourceFrame& frame) {
    assertOnQueue(*queue);
    if (!video.hasEncoder() || !connection) return;
    // Noted before admission, so an image that is then skipped has still been reported to
    // displaySession.
    displaySession.noteImage();
    // The link's pending bytes are part of the decision, so an image can be turned away before any
    // encoding is spent on it.
    if (!video.admit(frame, clock.now(), connection->link()->pendingBytes())) {
        second.framesSkipped += 1;
        return;
    }
    encodeImage(frame, frame.captureMicros);
}

void HostEngine::resendLastFrame() {
    assertOnQueue(*queue);
    if (!connection) return;
    std::optional<SourceFrame> again = video.resendDue(clock.now(), clock.monotonicMicros(),
                                                       connection->link()->pendingBytes());
    if (again) encodeImage(*again, again->captureMicros);
}

void HostEngine::encodeImage(const SourceFrame& frame, std::uint64_t presentationMicros) {
    assertOnQueue(*queue);
    // The encoded bytes are boxed once, so the hop does not copy them.
    using Boxed = std::shared_ptr<const VideoEncoder::Output>;
    std::function<void(Boxed)> delivered = guarded<Boxed>(Guard::both,
                                                          [](HostEngine& e, Boxed boxed) { e.deliver(*boxed); });
    VideoEncoder::OutputHandler output = [delivered](VideoEncoder::Output out) {
        delivered(std::make_shared<const VideoEncoder::Output>(std::move(out)));
    };
    VideoEncoder::FailureHandler failure = guarded<std::int32_t>(
        Guard::both, [](HostEngine& e, std::int32_t status) { e.onEncodeError(status); });
    video.encode(frame, presentationMicros, std::move(output), std::move(failure));
}

void HostEngine::deliver(const VideoEncoder::Output& output) {
    assertOnQueue(*queue);
    if (!connection) return;
    switch (video.configFor(output)) {
    case VideoDelivery::Config::wait: return;
    case VideoDelivery::Config::send:
        input.resume();
        connection->sendNow(output.config.wireMessage());
        log.write("vidéo : videoConfig envoyé (" + decimal(output.config.width) + " × " +
                  decimal(output.config.height) + ", " +
                  decimal(static_cast<std::int64_t>(output.config.parameterSets.size())) + " jeux de paramètres)");
        break;
    case VideoDelivery::Config::unchanged: break;
    }

    // Framed in one buffer: the encoded bytes are copied once on their way to the link.
    std::vector<std::uint8_t> frame = output.frame.frameBytes();
    const auto frameBytes = static_cast<std::int64_t>(frame.size());
    connection->sendFramedNow(std::move(frame));

    video.delivered(output.frame.number, output.frame.captureMicros);

    second.framesSent += 1;
    second.bytesSent += frameBytes;
    second.encodeMicros.push_back(output.encodeMicros);
    if (output.frame.isKeyFrame) second.keyFrames += 1;

    if (machine.state.is(SessionState::Case::linked))
        transition(SessionState::inSession(machine.state.linkKind().value_or(LinkKind::cable)));
}

void HostEngine::onEncodeError(std::int32_t status) {
    assertOnQueue(*queue);
    if (!displaySession.displaying()) return;
    // Only a status for which refused returns a reason ends the display; other errors leave it
    // running.
    if (std::optional<std::string> reason = video.refused(status)) failDisplay(*reason);
}

} // namespace kestrion
