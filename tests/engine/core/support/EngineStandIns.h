/*
 * Holds in-memory replacements for the link, the frame source, the encoder and the Bonjour
 * browser. They do no real work: the first three note calls for the test to read, and the source
 * completes each start or stop before returning, so no waiting is needed. The link and the source
 * guard their records with a mutex; the encoder's are plain fields.
 */
#pragma once

#include "Kestrion/pipeline/FrameSource.h"
#include "Kestrion/pipeline/VideoEncoder.h"
#include "kit/ByteLink.h"
#include "kit/MessageParser.h"
#include "kit/MessageType.h"
#include "platform/bonjour/BonjourBrowser.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// A byte link held in memory: what the host sends is kept, what the screen
// sends is pushed in by the test.
class TestLink final : public ByteLink {
public:
    explicit TestLink(LinkKind kind = LinkKind::cable) : kind_(kind) {}
    LinkKind kind() const override { return kind_; }
    // A test raises pending to make the link look congested.
    std::size_t pendingBytes() const override { return pending; }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler onData, CloseHandler onClosed) override {
        std::lock_guard lock(mutex_);
        data_ = std::move(onData);
        closed_ = std::move(onClosed);
        opened = true;
    }
    void send(std::vector<std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        // Sends run together into one byte stream, so message boundaries come back only by
        // parsing.
        sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    }
    // Notes the request without calling the close handler, so no closing is reported back.
    void close() override { closedByOwner = true; }

    std::vector<std::uint8_t> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The messages sent so far, as the screen would read them.
    std::vector<WireMessage> messages() const {
        // A new parser on each call reads from the first byte, so repeated calls return the whole
        // history.
        MessageParser parser;
        auto bytes = sent();
        return parser.feed(bytes).messages;
    }
    std::vector<WireMessage> byes() const {
        std::vector<WireMessage> out;
        for (auto& m : messages())
            if (m.type() == MessageType::bye) out.push_back(m);
        return out;
    }

    // Atomic, since tests reach these directly without the mutex.
    std::atomic<std::size_t> pending{0};
    std::atomic<bool> opened{false};
    std::atomic<bool> closedByOwner{false};

private:
    LinkKind kind_;
    mutable std::mutex mutex_;
    DataHandler data_;
    CloseHandler closed_;
    std::vector<std::uint8_t> sent_;
};

// A frame source that records the operations asked of it and answers at once.
class RecordingFrameSource final : public FrameSource {
public:
    std::string name() const override { return "source d'essai"; }
    std::optional<std::uint32_t> displayID() const override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    void setMirror(bool) override {}
    void setPointScale(double) override {}
    void setOnStopped(StopHandler) override {}
    void start(int width, int height, FrameHandler, std::function<void(StartResult)> done) override {
        // note() has released the mutex by the time done runs, so done may call back into this
        // source without deadlock. The frame handler is dropped: no image comes, and the size
        // reported is the size asked for.
        note("start");
        done(CaptureSize{width, height});
    }
    void stop(std::function<void(std::optional<SourceError>)> done) override {
        note("stop");
        // An empty error means the stop succeeded.
        done(std::nullopt);
    }
    void stopAndRelease(std::function<void()> done) override {
        note("stopAndRelease");
        done();
    }

    // Lets a test choose the display; until then displayID() is empty.
    void setDisplay(std::optional<std::uint32_t> id) {
        std::lock_guard lock(mutex_);
        display_ = id;
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }

private:
    void note(const std::string& what) {
        std::lock_guard lock(mutex_);
        operations_.push_back(what);
    }
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> display_;
    std::vector<std::string> operations_;
};

class RecordingEncoder final : public VideoEncoder {
public:
    // Counts the call and drops both handlers, so neither an encoded frame nor a failure comes
    // out.
    void encode(const SourceFrame&, std::uint64_t, OutputHandler, FailureHandler) override { ++encodes; }
    void requestKeyFrame() override {}
    void invalidate() override { invalidated = true; }
    int width() const override { return 64; }
    int height() const override { return 48; }

    int encodes = 0;
    bool invalidated = false;
};

// A browser that never reports anything.
class SilentBrowser final : public BonjourBrowser {
public:
    void start(const std::string&, std::shared_ptr<DispatchQueue>, ResultsHandler, StateHandler) override {}
    void stop() override {}
};

} // namespace kestrion::test
