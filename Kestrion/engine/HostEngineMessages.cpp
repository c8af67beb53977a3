#include "Kestrion/engine/HostEngine.h"

#include "kit/FrameReport.h"
#include "kit/InputEvent.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/WifiKeyMessage.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kestrion {

// The screen's messages that the peer connection hands on.

namespace {

using namespace std::chrono_literals;

std::string decimal(std::int64_t value) { return logNumber::integer(value); }
std::string oneDecimal(double value) { return logNumber::fixed(value, 1); }

// The screen's stamps are outside input: every step is checked rather than trusted.
std::optional<std::int64_t> signedMicros(std::uint64_t value) {
    // Anything above 2^63 − 1 would come out of the cast as a negative time, so it gives no value;
    // 9223372036854775808 is the first number refused.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> minus(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // The builtin returns true when the exact result does not fit, for instance the smallest int64
    // minus 1; signed overflow in a plain subtraction would be undefined.
    if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// "%.1f" of max(0, a − b) / 1000; 0.0 when the difference cannot be formed.
std::string millisAfter(std::int64_t a, std::uint64_t b) {
    std::optional<std::int64_t> start = signedMicros(b);
    // With a = 5,250,000 and b = 5,000,000 the text is 250.0. If a is earlier than b the
    // difference is negative and is raised to zero below.
    std::optional<std::int64_t> difference = start ? minus(a, *start) : std::nullopt;
    if (!difference) return "0.0";
    return oneDecimal(static_cast<double>(std::max<std::int64_t>(0, *difference)) / 1000.0);
}

std::string sideText(DisplaySide side) { return side == DisplaySide::left ? "gauche" : "droite"; }

} // namespace

void HostEngine::onMessage(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue);
    const std::optional<MessageType> known = messageTypeFromRaw(type);
    if (!known) return;
    switch (*known) {
    case MessageType::touch:
    case MessageType::scroll:
    case MessageType::secondaryClick:
    case MessageType::pencil:
    case MessageType::key:
        if (std::optional<DecodedInput> input = InputEvent::decode(type, payload)) onInput(*input);
        return;
    case MessageType::wifiKey: onScreenWifiKey(payload); return;
    case MessageType::sessionRequest: onSessionRequest(payload); return;
    case MessageType::sessionEnd: onSessionEnd(payload); return;
    case MessageType::keyFrameRequest: onKeyFrameRequest(); return;
    case MessageType::frameReport: onFrameReport(payload); return;
    case MessageType::hello:
    case MessageType::helloAck:
    case MessageType::videoConfig:
    case MessageType::videoFrame:
    case MessageType::ping:
    case MessageType::pong:
    case MessageType::bye:
    case MessageType::hostStatus:
    case MessageType::audio:
        // The connection keeps hello, ping, pong and bye; host status, video
        // and audio have no business coming from the screen.
        return;
    }
}

void HostEngine::onInput(const DecodedInput& decoded) {
    assertOnQueue(*queue);
    // Stays empty without a connection or before the first clock estimate; the input is handed on
    // all the same, so the receiver must cope with no offset.
    std::optional<std::int64_t> offset;
    if (connection)
        if (std::optional<ClockOffsetEstimator::Sample> estimate = connection->clockEstimate())
            offset = estimate->offsetMicros;
    input.take(decoded, displaySession.displaying(), currentDisplayID(), offset, clock.now());
}

void HostEngine::onScreenWifiKey(const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue);
    if (!connection) return;
    if (std::optional<WifiKeyMessage> message = WifiKeyMessage::decode(payload)) onWifiKeyMessage(*message, connection);
}

void HostEngine::onSessionRequest(const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue);
    std::optional<SessionRequest> request = SessionRequest::decode(payload);
    if (!request) return;
    const bool hadRequest = displaySession.hasRequest();
    const DisplayModeRequest modeBefore = hadRequest ? displaySession.request()->mode : DisplayModeRequest{};
    const DisplaySize sizeBefore = displaySession.size();
    const auto areaBefore = displaySession.area();

    if (request->size && displaySession.resize(*request->size) && onSizeChosen) onSizeChosen(displaySession.size());
    displaySession.askArea(request->width, request->height);
    if (request->side && placement.want(*request->side)) {
        if (onSideChosen) onSideChosen(placement.wanted());
        log.write("session : l'écran demande l'écran étendu à " + sideText(placement.wanted()) +
                  " de l'écran principal");
        if (request->mode == DisplayModeRequest::extend && hadRequest && modeBefore == DisplayModeRequest::extend &&
            displaySession.displaying())
            placeSide();
    }
    const auto area = displaySession.area();
    log.write("session : l'écran demande l'affichage (" + std::string(rawValue(request->mode)) + ", taille " +
              std::string(rawValue(displaySession.size())) + ", " +
              (area ? decimal(area->first) + " × " + decimal(area->second) + " pixels" : std::string("écran inconnu")) +
              ")");

    if (displaySession.active()) {
        if (hadRequest && modeBefore == request->mode && sizeBefore == displaySession.size() && areaBefore == area)
            return;
        displaySession.take(*request);
        log.write("session : changement demandé par l'écran, la source redémarre");
        // While the source still starts, the change waits for that start: however
        // many changes a screen sends meanwhile, the source queues one restart.
        if (displaySession.starting()) displaySession.wantRestart();
        else stopForReconfiguration();
        sendHostStatus();
        return;
    }
    displaySession.take(*request);
    onMain([](SessionMonitor& m) { m.updateDisplayRequested(true); });
    beginDisplayIfReady();
    sendHostStatus();
}

void HostEngine::onSessionEnd(const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue);
    // The reason serves the log line alone: an unreadable payload prints "?" and the display ends
    // just the same.
    std::optional<SessionEnd> end = SessionEnd::decode(payload);
    log.write("session : l'écran met fin à l'affichage (" +
              (end ? std::string(rawValue(end->reason)) : std::string("?")) + ")");
    endDisplay();
}

void HostEngine::onKeyFrameRequest() {
    assertOnQueue(*queue);
    video.keyFrameRequested(clock.now(), displaySession.displaying());
}

void HostEngine::onFrameReport(const std::vector<std::uint8_t>& payload) {
    assertOnQueue(*queue);
    std::optional<FrameReport> report = FrameReport::decode(payload);
    if (!report || !connection) return;
    std::optional<ClockOffsetEstimator::Sample> estimate = connection->clockEstimate();
    if (!estimate) return;
    std::optional<std::uint64_t> captured = video.captureOf(report->number);
    if (!captured) return;

    std::optional<std::int64_t> r = signedMicros(report->receivedMicros);
    std::optional<std::int64_t> q = signedMicros(report->queuedMicros);
    std::optional<std::int64_t> c = signedMicros(*captured);
    if (!r || !q || !c) return;
    std::optional<std::int64_t> queuedHere = minus(*q, estimate->offsetMicros);
    std::optional<std::int64_t> receivedHere = minus(*r, estimate->offsetMicros);
    if (!queuedHere || !receivedHere) return;
    std::optional<std::int64_t> delay = minus(*queuedHere, *c);
    std::optional<std::int64_t> transit = minus(*receivedHere, *c);
    if (!delay || !transit) return;

    if (second.delayMicros.size() < SecondOfSession::maxSamples) {
        second.delayMicros.push_back(*delay);
        second.transitMicros.push_back(*transit);
    }
    second.framesReported += 1;

    if (video.firstReport()) {
        log.write("première image : n° " + decimal(report->number) + " remise à la couche vidéo de l'écran " +
                  millisAfter(*queuedHere, startedAt) + " ms après le démarrage du moteur, " +
                  millisAfter(*queuedHere, linkedAt) +
                  " ms après l'ouverture du lien (décalage d'horloge estimé avec un aller-retour de " +
                  decimal(estimate->rttMicros) + " µs)");
    }
}

// Called for a message that was too large to send. Types other than a video frame get the log line
// and nothing more.
void HostEngine::onOversize(std::uint8_t type, std::size_t size) {
    assertOnQueue(*queue);
    log.write("protocole : message de type " + decimal(type) + " non envoyé, " +
              decimal(static_cast<std::int64_t>(size)) + " octets dépassent la limite de " +
              decimal(static_cast<std::int64_t>(ProtocolV1::maxPayload)));
    if (type == rawValue(MessageType::videoFrame)) {
        // The screen missed a frame: only a fresh key frame lets it decode again.
        video.askKeyFrame();
    }
}

} // namespace kestrion
