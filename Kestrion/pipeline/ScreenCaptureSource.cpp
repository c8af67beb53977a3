/*
 * Brings the picture of a virtual display, or of the main display in mirror mode, to a frame
 * callback. A start runs as a chain of steps that hop between waitQueue and the main executor,
 * carrying one StartRun: wake the displays, get the display online and offered, open the stream.
 * From then on grabOnce() reschedules itself on captureQueue, where the Capture state is changed.
 * stop() ends the stream but keeps the virtual display for the next start, and stopAndRelease()
 * removes it too. idLock_ guards the settings, the stop handler and the current id, displayLock_
 * the virtual display.
 */
#include "Kestrion/pipeline/ScreenCaptureSource.h"

#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FramePacer.h"
#include "Kestrion/pipeline/PixelBufferPool.h"
#include "Kestrion/pipeline/SampleGate.h"
#include "kit/MonotonicClock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/power/DisplayPower.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace kestrion {
namespace {

constexpr const char* notConfirmedCreationText = "écran virtuel : CRÉATION NON CONFIRMÉE, l'écran ";
constexpr const char* onlineAfterText = "écran virtuel : en ligne après ";
constexpr const char* seenText = "écran virtuel : macOS le voit en ";
constexpr const char* mirrorText = "miroir : écran principal ";
constexpr const char* streamStartedText = "capture : flux ScreenCaptureKit démarré sur l'écran ";
constexpr const char* streamStoppedText = "capture : flux arrêté par macOS : ";
constexpr const char* removedText = "écran virtuel : retiré (";
constexpr const char* notConfirmedRemovalText = "écran virtuel : RETRAIT NON CONFIRMÉ (";
constexpr const char* resizedText = "écran virtuel : taille changée sur place, ";
constexpr const char* rezonedText = "écran virtuel : zone changée sur place, ";
constexpr const char* createdText = "écran virtuel : créé, displayID ";
constexpr const char* staleText = "écran virtuel : laissé par un lancement précédent, retiré : ";
constexpr const char* asleepFlagText = "écrans du Mac endormis : ";

// Reasons given to wakeDisplays() or releaseDisplay(). Those for releaseDisplay() land between the
// brackets of the removal line, as in "retiré (fin de l'affichage)".
constexpr const char* startReason = "début de l'affichage";
constexpr const char* removalWakeReason = "retrait de l'écran virtuel";
constexpr const char* unconfirmedReason = "création non confirmée";
constexpr const char* mirrorReason = "passage en miroir";
constexpr const char* endReason = "fin de l'affichage";

std::string number(std::int64_t value) { return logNumber::integer(value); }

std::string flag(bool value) { return value ? "true" : "false"; }

// Rounds down to an even number, below zero as well. The remainder of -3 is -1 in C++, so 2 is
// added before the second modulo: (-1 + 2) % 2 = 1 and -3 becomes -4; 7 becomes 6.
int evenDown(int value) { return value - (value % 2 + 2) % 2; }

std::int64_t millis(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Server codes without a mapping of their own are reported as failedToStart; the server's text is
// kept in each case.
SourceError toSourceError(const ServerError& error) {
    std::int64_t code = streamError::failedToStart;
    if (error.code == serverError::unreachable) code = streamError::notAllowed;
    else if (error.code == serverError::lost) code = streamError::connectionInterrupted;
    else if (error.code == serverError::gone) code = streamError::displayGone;
    return SourceError{streamError::domain, code, error.text};
}

} // namespace

// What one start carries from step to step. The queued lambdas share it, so it lives until the
// last of them is gone. The even sizes are pixels, the point sizes are the display's mode.
struct ScreenCaptureSource::StartRun {
    int width = 0;
    int height = 0;
    FrameHandler onFrame;
    std::function<void(StartResult)> done;
    // The displays offered before the wake; mirrorSteps() finds the main display in this list.
    std::vector<ScreenMonitor> content;
    int evenWidth = 0;
    int evenHeight = 0;
    int pointWidth = 0;
    int pointHeight = 0;
    std::uint32_t id = 0;
    std::chrono::steady_clock::time_point waitStart;
    int reads = 0;

    void finish(StartResult result) {
        // Moved to a local first, so that what the callback captured is let go right after the
        // call, even while a queued lambda still holds the run.
        if (auto d = std::move(done)) d(std::move(result));
    }
};

// What one removal carries through its wait. Its done also runs when the source is gone by then,
// so a caller waiting for the removal is not left hanging.
struct Removal {
    std::string reason;
    std::uint32_t id = 0;
    std::chrono::steady_clock::time_point start;
    std::function<void()> done;
};

// Capture-queue state: the stream, its buffers, the callback and the count.
struct ScreenCaptureSource::Capture {
    std::unique_ptr<CaptureStream> stream;
    std::unique_ptr<PixelBufferPool> pool;
    SampleGate gate;
    // Changes with every start and stop, so the grabs of an older stream stop.
    std::uint64_t generation = 0;
    // Changes with every grab, so that of two ways to the next one (the
    // encoder's wake, the tick) only the first grabs.
    std::uint64_t tick = 0;
    // The zero time point means no grab yet, which lets the first one skip the pacing.
    std::chrono::steady_clock::time_point lastGrab{};
};

ScreenCaptureSource::ScreenCaptureSource(Environment environment)
    : env_(std::move(environment)), capture_(std::make_shared<Capture>()) {}

// The source has to be owned by a shared_ptr, because the queued steps get their references from
// weak_from_this().
std::shared_ptr<ScreenCaptureSource> ScreenCaptureSource::create(Environment environment) {
    std::shared_ptr<ScreenCaptureSource> source(new ScreenCaptureSource(std::move(environment)));
    // A monitor is server state: one left by a run that crashed is still there.
    const int stale = source->env_.server->removeStaleMonitors(VirtualDisplay::displayName);
    if (stale > 0) writeLine(source->env_.log, staleText + number(stale));
    return source;
}

// Gives the display back on the spot, with no wake and no wait for it to go offline.
ScreenCaptureSource::~ScreenCaptureSource() { releaseForQuit(); }

// Set once a virtual display is online, or to the main display's id in mirror mode. A plain stop()
// leaves it set; stopAndRelease() clears it.
std::optional<std::uint32_t> ScreenCaptureSource::displayID() const {
    std::lock_guard lock(idLock_);
    return currentDisplayID_;
}

// Read once per start, in afterWake(), so a change after that step counts for the next start.
void ScreenCaptureSource::setMirror(bool mirror) {
    std::lock_guard lock(idLock_);
    mirror_ = mirror;
}

// Read once per start, in extendedSteps(); a running display keeps its size until then.
void ScreenCaptureSource::setPointScale(double scale) {
    std::lock_guard lock(idLock_);
    pointScale_ = scale;
}

void ScreenCaptureSource::setOnStopped(StopHandler onStopped) {
    StopHandler previous;
    {
        std::lock_guard lock(idLock_);
        previous = std::exchange(onStopped_, std::move(onStopped));
    }
    // The old callback is dropped outside the lock: it may hold what it likes.
}

std::pair<int, int> ScreenCaptureSource::evenSize(int width, int height) { return {evenDown(width), evenDown(height)}; }

// Two pixels make one point at scale 1, then the scale is applied and the side made even. For 1668
// pixels at 1.25: 1668 * 0.5 * 1.25 = 1042.5, rounded to 1043, made even as 1042.
std::pair<int, int> ScreenCaptureSource::pointSize(int evenWidth, int evenHeight, double pointScale) {
    auto side = [pointScale](int pixels) {
        const double points = std::round(pixels * 0.5 * pointScale);
        return evenDown(static_cast<int>(points));
    };
    return {side(evenWidth), side(evenHeight)};
}

// The largest even size with the display's proportions that fits the requested one. For 2000 ×
// 1500 and a display of 1000 × 800, the scale is min(2, 1.875) = 1.875, which gives 1875 × 1500
// and then 1874 × 1500.
std::pair<int, int> ScreenCaptureSource::mirrorSize(int width, int height, double displayWidth, double displayHeight) {
    auto [w, h] = evenSize(width, height);
    // Written with a negation so that NaN is caught along with zero and negative sides.
    // startStream() turns the resulting empty size into an error.
    if (!(displayWidth > 0) || !(displayHeight > 0)) return {0, 0};
    const double scale = std::min(w / displayWidth, h / displayHeight);
    return {evenDown(static_cast<int>(displayWidth * scale)), evenDown(static_cast<int>(displayHeight * scale))};
}

std::chrono::nanoseconds ScreenCaptureSource::since(std::chrono::steady_clock::time_point start) const {
    return env_.clock->steadyNow() - start;
}

// Without a power object the answer is false. It is used for the log lines only.
bool ScreenCaptureSource::mainDisplayAsleep() { return env_.power && env_.power->isMainDisplayAsleep(); }

// Start --------------------------------------------------------------------

void ScreenCaptureSource::start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) {
    auto run = std::make_shared<StartRun>();
    run->width = width;
    run->height = height;
    run->onFrame = std::move(onFrame);
    run->done = std::move(done);
    // The steps hold the source weakly, so a start under way does not keep it alive.
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    env_.waitQueue->async([weak, run] {
        if (auto self = weak.lock()) self->startSteps(run);
    });
}

void ScreenCaptureSource::startSteps(const std::shared_ptr<StartRun>& run) {
    // Asked before anything is woken or created, so a server that refuses ends the start without
    // side effects on the displays.
    auto offered = env_.server->offeredDisplays();
    if (auto* error = std::get_if<ServerError>(&offered)) return run->finish(toSourceError(*error));
    run->content = std::get<std::vector<ScreenMonitor>>(std::move(offered));

    if (env_.awake->isScreenLocked()) return run->finish(sourceError(CaptureError::sessionLocked));

    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    auto waitQueue = env_.waitQueue;
    // The answer is queued on waitQueue, so afterWake() runs there whichever thread brings it.
    env_.awake->wakeDisplays(startReason, wakeTimeout, [weak, run, waitQueue](bool awake) {
        waitQueue->async([weak, run, awake] {
            if (auto self = weak.lock()) self->afterWake(run, awake);
        });
    });
}

void ScreenCaptureSource::afterWake(const std::shared_ptr<StartRun>& run, bool awake) {
    if (!awake) return run->finish(sourceError(CaptureError::displaysAsleep));
    // Copied out so that the lock is not held during the steps that follow.
    bool mirror = false;
    {
        std::lock_guard lock(idLock_);
        mirror = mirror_;
    }
    if (mirror) return mirrorSteps(run);
    extendedSteps(run);
}

void ScreenCaptureSource::extendedSteps(const std::shared_ptr<StartRun>& run) {
    double scale = 1.0;
    {
        std::lock_guard lock(idLock_);
        scale = pointScale_;
    }
    std::tie(run->evenWidth, run->evenHeight) = evenSize(run->width, run->height);
    std::tie(run->pointWidth, run->pointHeight) = pointSize(run->evenWidth, run->evenHeight, scale);

    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    // The virtual display is prepared and its online wait checked through the main executor.
    env_.main->post([weak, run] {
        auto self = weak.lock();
        if (!self) return;
        auto prepared = self->prepareVirtualDisplay(run->evenWidth, run->evenHeight, run->pointWidth, run->pointHeight);
        if (auto* error = std::get_if<CaptureError>(&prepared)) return run->finish(sourceError(*error));
        run->id = std::get<std::uint32_t>(prepared);
        // Taken after the creation, so the time spent creating the display does not count towards
        // the wait.
        run->waitStart = self->env_.clock->steadyNow();
        self->checkOnline(run);
    });
}

// Main thread: one check of the online wait.
void ScreenCaptureSource::checkOnline(const std::shared_ptr<StartRun>& run) {
    // The time is read before the state, so the pass that finds the wait over still looks at the
    // display once more, and a display that came online just then is accepted.
    const bool last = since(run->waitStart) >= onlineWait;
    const bool online = VirtualDisplay::isDisplayOnline(*env_.server, run->id);
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    if (!online && !last) {
        MainExecutor* main = env_.main;
        // The pause is spent on waitQueue and only the check itself goes back to main, which stays
        // free in between.
        env_.waitQueue->after(onlineCheckInterval, [weak, run, main] {
            main->post([weak, run] {
                if (auto self = weak.lock()) self->checkOnline(run);
            });
        });
        return;
    }
    if (!online) {
        writeLine(env_.log, notConfirmedCreationText + number(run->id) + " n'est pas en ligne après 5 s (" +
                                asleepFlagText + flag(mainDisplayAsleep()) + ")");
        // The display is given back first and the error reported from the callback, so the caller
        // hears of the failure once the removal has ended.
        return releaseDisplay(unconfirmedReason,
                              [run] { run->finish(sourceError(CaptureError::virtualDisplayNotOnline)); });
    }
    // On the last pass the real time can exceed the limit by the length of a check, so the limit
    // itself is logged. Times up to the threshold are not logged.
    const auto ms = last ? millis(onlineWait) : millis(since(run->waitStart));
    if (ms > confirmationLogThreshold.count()) writeLine(env_.log, onlineAfterText + number(ms) + " ms");
    {
        // The id becomes visible to displayID() only now that the display is confirmed online.
        std::lock_guard lock(idLock_);
        currentDisplayID_ = run->id;
    }
    env_.waitQueue->async([weak, run] {
        if (auto self = weak.lock()) self->readOffer(run);
    });
}

// Being online is not enough: the capture side must also list the display before a stream is
// opened. Reads repeat at a fixed interval until the entry matches or offerReads is reached.
void ScreenCaptureSource::readOffer(const std::shared_ptr<StartRun>& run) {
    auto offered = env_.server->offeredDisplays();
    if (auto* error = std::get_if<ServerError>(&offered)) return run->finish(toSourceError(*error));
    ++run->reads;
    const auto& list = std::get<std::vector<ScreenMonitor>>(offered);
    auto found = std::find_if(list.begin(), list.end(), [&](const ScreenMonitor& m) {
        // The size is compared as well as the id, because a display kept from an earlier start has
        // the same id and may still be listed with its former size.
        return m.id == run->id && m.rect.width == run->pointWidth && m.rect.height == run->pointHeight;
    });
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    if (found == list.end()) {
        env_.waitQueue->after(offerReadInterval, [weak, run] {
            auto self = weak.lock();
            if (!self) return;
            // Tested after the pause, so the failure is reported one interval after the last read:
            // with a limit of 3 there are 3 reads and 3 pauses.
            if (run->reads >= offerReads) return run->finish(sourceError(CaptureError::virtualDisplayNotOffered));
            self->readOffer(run);
        });
        return;
    }
    // Copied because the list ends with this call while the lambda runs later.
    const ScreenMonitor offer = *found;
    env_.main->post([weak, run, offer] {
        auto self = weak.lock();
        if (!self) return;
        ScreenRect bounds{};
        // Used for the log line alone; zeros stand for a display that has been released or has no
        // bounds.
        if (self->holdsVirtualDisplay()) bounds = self->env_.server->bounds(run->id).value_or(ScreenRect{});
        writeLine(self->env_.log, seenText + number(bounds.width) + " × " + number(bounds.height) + " points à (" +
                                      number(bounds.x) + ", " + number(bounds.y) + "), ScreenCaptureKit en " +
                                      number(offer.rect.width) + " × " + number(offer.rect.height));
        // Back to waitQueue, since startStream() waits for captureQueue and would hold up main.
        self->env_.waitQueue->async([weak, run] {
            auto self = weak.lock();
            if (!self) return;
            if (auto error = self->startStream(run->id, run->evenWidth, run->evenHeight, run->onFrame))
                return run->finish(*error);
            run->finish(CaptureSize{run->evenWidth, run->evenHeight});
        });
    });
}

// The virtual display is removed before the main display is looked up, because removing a display
// can change which one is main.
void ScreenCaptureSource::mirrorSteps(const std::shared_ptr<StartRun>& run) {
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    auto waitQueue = env_.waitQueue;
    releaseDisplay(mirrorReason, [weak, run, waitQueue] {
        waitQueue->async([weak, run] {
            auto self = weak.lock();
            if (!self) return;
            const std::uint32_t mainID = self->env_.server->mainDisplay();
            auto it = std::find_if(run->content.begin(), run->content.end(),
                                   [mainID](const ScreenMonitor& m) { return m.id == mainID; });
            // A main display that was not in the list read at the start ends the run here, as its
            // size would be unknown.
            if (mainID == 0 || it == run->content.end())
                return run->finish(sourceError(CaptureError::virtualDisplayNotOffered));
            auto [cw, ch] = mirrorSize(run->width, run->height, it->rect.width, it->rect.height);
            {
                std::lock_guard lock(self->idLock_);
                self->currentDisplayID_ = mainID;
            }
            writeLine(self->env_.log, mirrorText + number(mainID) + " (" + number(it->rect.width) + " × " +
                                          number(it->rect.height) + " points) capturé en " + number(cw) + " × " +
                                          number(ch) + " pixels");
            if (auto error = self->startStream(mainID, cw, ch, run->onFrame)) return run->finish(*error);
            run->finish(CaptureSize{cw, ch});
        });
    });
}

// Stream --------------------------------------------------------------------

std::optional<SourceError> ScreenCaptureSource::startStream(std::uint32_t display, int width, int height,
                                                            FrameHandler onFrame) {
    // Also catches the empty size that mirrorSize() returns for a display without a usable size.
    if (width <= 0 || height <= 0)
        return SourceError{streamError::domain, streamError::failedToStart, "empty capture size"};
    auto opened = env_.server->openStream(display, width, height);
    if (auto* error = std::get_if<ServerError>(&opened)) return toSourceError(*error);
    auto stream = std::get<std::unique_ptr<CaptureStream>>(std::move(opened));
    // The stream's own memory: its grabs land in the buffers without a copy.
    CaptureStream* grabber = stream.get();
    // The raw pointer stays valid when the stream is moved into Capture below: the unique_ptr
    // changes hands, the object stays where it is.
    auto pool = std::make_unique<PixelBufferPool>(width, height, queueDepth,
                                                  [grabber](std::size_t size) { return grabber->allocate(size); });

    std::uint64_t generation = 0;
    auto capture = capture_;
    // Everything is replaced in one block on captureQueue, so a grab sees either the old stream
    // with its own pool and callback or the new set, never a mix. Waiting for it also makes the
    // new generation available below.
    const bool ran = env_.captureQueue->sync([&] {
        capture->stream = std::move(stream);
        capture->pool = std::move(pool);
        capture->gate.open(std::move(onFrame));
        generation = ++capture->generation;
        capture->tick = 0;
        capture->lastGrab = {};
    });
    // The block did not run, so the new stream and pool are still held by the locals and end with
    // this return.
    if (!ran) return SourceError{streamError::domain, streamError::failedToStart, "capture queue refused"};
    scheduleGrab(generation, 0, std::chrono::nanoseconds(0));
    writeLine(env_.log, streamStartedText + number(display));
    return std::nullopt;
}

void ScreenCaptureSource::scheduleGrab(std::uint64_t generation, std::uint64_t tick, std::chrono::nanoseconds delay) {
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    env_.captureQueue->after(delay, [weak, generation, tick] {
        if (auto self = weak.lock()) self->grabOnce(generation, tick);
    });
}

// Capture queue: one grab, at most 60 a second, and only when the encoder can
// take the image at once; a busy encoder wakes the next grab when it is done.
void ScreenCaptureSource::grabOnce(std::uint64_t generation, std::uint64_t tick) {
    Capture& c = *capture_;
    // Drops calls that have been overtaken. If a wake and a timer are both queued for tick 7, the
    // first to grab makes it 8, and the other finds 8 instead of 7 and returns.
    if (c.generation != generation || c.tick != tick || !c.stream) return;
    // Integer division: at 60 frames a second this is 16,666,666 ns.
    constexpr std::chrono::nanoseconds interval = std::chrono::nanoseconds(1'000'000'000 / frameRate);
    // A frame grabbed while the encoder is busy would wait for it in its slot;
    // an encoder busy for this long is not waited for (the picture never freezes).
    constexpr std::chrono::nanoseconds longestWait = std::chrono::milliseconds(250);
    const auto now = env_.clock->steadyNow();
    // A wake can come early. One arriving 10 ms after the last grab is put off by the remaining
    // 6.7 ms or so, with the same tick, so it still competes with the timer.
    if (c.lastGrab != std::chrono::steady_clock::time_point{} && now - c.lastGrab < interval) {
        scheduleGrab(generation, tick, interval - (now - c.lastGrab));
        return;
    }
    if (env_.pacer && now - c.lastGrab < longestWait) {
        std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
        auto queue = env_.captureQueue;
        // The callback only queues the next try, so the grab runs on captureQueue whichever thread
        // the encoder reports on.
        const bool ready = env_.pacer->readyOrWake([weak, queue, generation, tick] {
            queue->async([weak, generation, tick] {
                if (auto self = weak.lock()) self->grabOnce(generation, tick);
            });
        });
        if (!ready) {
            // The wake comes with the encoder's output; the tick is there if it never does.
            scheduleGrab(generation, tick, interval);
            return;
        }
    }
    // Raised before the grab, which cancels the other calls queued for the old tick.
    const std::uint64_t next = ++c.tick;
    // Set even when no buffer is free, so a skipped tick keeps the same pace as a grabbed one.
    c.lastGrab = now;
    if (auto buffer = c.pool->acquire()) {
        // Every buffer held downstream means the encoder is behind: this tick is skipped.
        GrabResult result = c.stream->grab(buffer->data(), buffer->stride());
        deliverSample(result, std::move(buffer));
        // The stream has been reset by deliverSample() at this point, so there is nothing left to
        // schedule.
        if (result.status == GrabStatus::stopped) return;
    } else {
        c.stream->skip();
    }
    // The pace counts from the beginning of the grab: after 5 ms of work the next one is due in
    // about 11.7 ms, after 20 ms at once.
    const auto spent = env_.clock->steadyNow() - now;
    scheduleGrab(generation, next, spent >= interval ? std::chrono::nanoseconds(0) : interval - spent);
}

// Runs on captureQueue as part of grabOnce(). A stopped stream is dropped and reported; other
// results go to the gate, which lets only complete images through.
void ScreenCaptureSource::deliverSample(const GrabResult& result, std::shared_ptr<PixelBuffer> buffer) {
    Capture& c = *capture_;
    if (result.status == GrabStatus::stopped) {
        c.stream.reset();
        // Makes grabs that are still queued return at their first check.
        ++c.generation;
        streamDidStop(result.error);
        return;
    }
    // The time stamp is taken once the grab has returned.
    c.gate.deliver(result.status, std::move(buffer), MonotonicClock::nowMicros());
}

void ScreenCaptureSource::streamDidStop(const ServerError& error) {
    const SourceError reported = toSourceError(error);
    writeLine(env_.log, streamStoppedText + reported.text);
    StopHandler onStopped;
    {
        std::lock_guard lock(idLock_);
        // Copied under the lock and called outside it, so the handler may call displayID() or
        // setOnStopped() without locking idLock_ twice. It runs on captureQueue, within the grab
        // that found the stream stopped.
        onStopped = onStopped_;
    }
    if (onStopped) onStopped(reported);
}

// Waits for captureQueue, so a grab in progress ends first and no frame goes out afterwards. The
// virtual display is left alone, and done gets nullopt.
void ScreenCaptureSource::stop(std::function<void(std::optional<SourceError>)> done) {
    auto capture = capture_;
    // Samples still queued find no callback and no stream from here on.
    env_.captureQueue->sync([capture] {
        capture->gate.close();
        capture->stream.reset();
        capture->pool.reset();
        ++capture->generation;
    });
    // Runs after the gate is closed, when no further frame can reach the callback.
    if (env_.afterStop) env_.afterStop();
    if (done) done(std::nullopt);
}

void ScreenCaptureSource::stopAndRelease(std::function<void()> done) {
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    stop([weak, done = std::move(done)](std::optional<SourceError>) mutable {
        auto self = weak.lock();
        // The caller's done runs even if the source has gone in the meantime.
        if (!self) {
            if (done) done();
            return;
        }
        // The id is cleared only in this callback, so displayID() keeps returning it while the
        // removal is still being waited for.
        self->releaseDisplay(endReason, [weak, done = std::move(done)] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->idLock_);
                self->currentDisplayID_.reset();
            }
            if (done) done();
        });
    });
}

// Virtual display ---------------------------------------------------------

bool ScreenCaptureSource::holdsVirtualDisplay() {
    std::lock_guard lock(displayLock_);
    // A wrapper whose display was released, or never made, holds nothing.
    return display_ && display_->holdsDisplay();
}

// Takes the wrapper out under the lock and releases it outside, so other users of displayLock_ do
// not wait for the release. Returns 0 when there was no wrapper.
std::uint32_t ScreenCaptureSource::detachVirtualDisplay() {
    std::unique_ptr<VirtualDisplay> detached;
    {
        std::lock_guard lock(displayLock_);
        detached = std::move(display_);
    }
    if (!detached) return 0;
    // Read before the release, because the removal wait needs the id once the display has been
    // given back.
    const std::uint32_t id = detached->displayID();
    detached->release();
    return id;
}

// The short way out: it needs no executor or queue, so it works from the destructor, where
// weak_from_this() no longer yields a source.
void ScreenCaptureSource::releaseForQuit() {
    std::lock_guard lock(displayLock_);
    if (display_) display_->release();
    display_.reset();
}

// Removes the virtual display and calls done when it is gone, when the wait runs out, or at once
// if there is none. Each of these paths runs done on the main executor, so a caller that needs
// another queue has to hop itself, as mirrorSteps() does.
void ScreenCaptureSource::releaseDisplay(const std::string& reason, std::function<void()> done) {
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    env_.main->post([weak, reason, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) {
            if (done) done();
            return;
        }
        if (!self->holdsVirtualDisplay()) {
            // Drop an empty wrapper silently: there is nothing to give back.
            self->detachVirtualDisplay();
            if (done) done();
            return;
        }
        auto removal = std::make_shared<Removal>();
        removal->reason = reason;
        removal->done = std::move(done);
        MainExecutor* main = self->env_.main;
        // The result of the wake is ignored: the display is removed whether or not the displays
        // woke up.
        self->env_.awake->wakeDisplays(removalWakeReason, wakeTimeout, [weak, removal, main](bool) {
            main->post([weak, removal] {
                auto self = weak.lock();
                if (!self) {
                    if (removal->done) removal->done();
                    return;
                }
                removal->id = self->detachVirtualDisplay();
                removal->start = self->env_.clock->steadyNow();
                self->checkRemoval(removal);
            });
        });
    });
}

// Main thread: one check of the removal wait.
void ScreenCaptureSource::checkRemoval(const std::shared_ptr<Removal>& removal) {
    // Same order as in checkOnline(): time first, then state, so the last pass still sees a
    // display that has just gone.
    const bool last = since(removal->start) >= removalWait;
    const bool online = VirtualDisplay::isDisplayOnline(*env_.server, removal->id);
    if (online && !last) {
        std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
        MainExecutor* main = env_.main;
        env_.waitQueue->after(onlineCheckInterval, [weak, removal, main] {
            main->post([weak, removal] {
                if (auto self = weak.lock()) self->checkRemoval(removal);
                else if (removal->done) removal->done();
            });
        });
        return;
    }
    // A display that is still online is logged, but done runs all the same, so a slow removal does
    // not block the stop or start behind it.
    if (online) {
        writeLine(env_.log, notConfirmedRemovalText + removal->reason + "), l'écran " + number(removal->id) +
                                " est encore en ligne après 3 s (" + asleepFlagText + flag(mainDisplayAsleep()) +
                                ") ; " + VirtualDisplay::countsSinceLaunch());
    } else {
        const auto ms = last ? millis(removalWait) : millis(since(removal->start));
        writeLine(env_.log, removedText + removal->reason + "), écran " + number(removal->id) + " disparu en " +
                                number(ms) + " ms ; " + VirtualDisplay::countsSinceLaunch());
    }
    if (auto done = std::move(removal->done)) done();
}

// Finds the cheapest way to a display of the wanted size: keep it as it is, change its mode in
// place, or make a new one. A kept display keeps its id. displayLock_ is held throughout, so the
// display cannot be released halfway.
std::variant<std::uint32_t, CaptureError> ScreenCaptureSource::prepareVirtualDisplay(int pixelWidth, int pixelHeight,
                                                                                     int pointWidth, int pointHeight) {
    std::lock_guard lock(displayLock_);
    DisplayServer& server = *env_.server;
    if (display_ && display_->holdsDisplay() && display_->pixelWidth() == pixelWidth &&
        display_->pixelHeight() == pixelHeight && display_->isOnline(server)) {
        if (display_->pointWidth() == pointWidth && display_->pointHeight() == pointHeight)
            return display_->displayID();
        // Only the point size differs here. A refused mode is an error, and the display stays held
        // for a later start or release.
        if (!display_->applyMode(pointWidth, pointHeight)) return CaptureError::virtualDisplayRefused;
        writeLine(env_.log, resizedText + number(pointWidth) + " × " + number(pointHeight) + " points (écran " +
                                number(display_->displayID()) + " gardé)");
        return display_->displayID();
    }
    // A display made for another size is reused if its maximum side leaves enough room. For 2732 ×
    // 2048 pixels and 1366 × 1024 points it needs 2732 * 4 / 3 + 2 = 3644 in integers, and at
    // least 2 * 1366 = 2732. applyMode() stands last because it changes the display; if it
    // refuses, a new display is made.
    const int largest = std::max(pixelWidth, pixelHeight);
    if (display_ && display_->holdsDisplay() && display_->isOnline(server) &&
        display_->maxSide() >= largest * 4 / 3 + 2 && display_->maxSide() >= 2 * std::max(pointWidth, pointHeight) &&
        display_->applyMode(pointWidth, pointHeight)) {
        display_->setPixelSize(pixelWidth, pixelHeight);
        writeLine(env_.log, rezonedText + number(pixelWidth) + " × " + number(pixelHeight) + " pixels, " +
                                number(pointWidth) + " × " + number(pointHeight) + " points (écran " +
                                number(display_->displayID()) + " gardé)");
        return display_->displayID();
    }
    // The old wrapper stays in place, empty, until a new display is made.
    if (display_) display_->release();

    const VirtualMonitorDescriptor descriptor = VirtualDisplay::descriptorFor(pixelWidth, pixelHeight, pointWidth,
                                                                              pointHeight);
    auto monitor = server.createVirtualMonitor(descriptor);
    // The old display is already released here, so after a refusal holdsVirtualDisplay() is false.
    if (!monitor) return CaptureError::virtualDisplayRefused;
    // Counted as soon as the monitor exists, so one whose mode is then refused is in the count
    // too.
    VirtualDisplay::countCreation();
    auto made = std::make_unique<VirtualDisplay>(std::move(monitor), static_cast<int>(descriptor.maxPixelsWide));
    made->setPixelSize(pixelWidth, pixelHeight);
    // On refusal the new wrapper ends with this scope and display_ is not touched; only a display
    // with a working mode is stored.
    if (!made->applyMode(pointWidth, pointHeight)) return CaptureError::virtualDisplayRefused;
    display_ = std::move(made);
    writeLine(env_.log, createdText + number(display_->displayID()) + ", " + number(pixelWidth) + " × " +
                            number(pixelHeight) + " pixels, " + number(pointWidth) + " × " + number(pointHeight) +
                            " points ; " + VirtualDisplay::countsSinceLaunch());
    return display_->displayID();
}

} // namespace kestrion
