/*
 * Runs the capture source against X servers started for each test, with worker queues and a main
 * loop on its own thread. The test thread asks RealRig to start, stop or release and blocks until
 * the callback answers; frames arrive through another callback and are shared under the rig's
 * mutex. look() and paint() open their own connections, so the screen is seen and drawn on as by a
 * separate client. CountingServer can sit between the source and the server to count grabs,
 * including those that give no frame. Waits for a start, a frame or grabs are bounded.
 */
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/ScreenCaptureSource.h"
#include "Kestrion/pipeline/ScreenDisplayLayout.h"
#include "platform/capture/XErrorTrap.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/power/FakeDisplayPower.h"
#include "support/XServer.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// Lets unique_ptr own an Xlib connection. unique_ptr does not call its deleter for null, so a
// failed XOpenDisplay never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// What another client sees: the RandR monitors and the screen size.
struct Seen {
    // Name and rectangle of each active monitor, in the order the server lists them. After a
    // failed connection this is empty and both sizes are 0.
    std::vector<std::pair<std::string, ScreenRect>> monitors;
    int width = 0;
    int height = 0;
};

Seen look(const std::string& display) {
    // A new connection for each look: DisplayWidth and DisplayHeight read values that Xlib stored
    // when the connection was opened, so an old one could still show the former size.
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(display.c_str()));
    Seen seen;
    if (!d) return seen;
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d.get(), DefaultRootWindow(d.get()), True, &n);
    for (int i = 0; i < n; ++i) {
        char* name = XGetAtomName(d.get(), list[i].name);
        // The name is copied into a std::string before XFree releases what Xlib allocated.
        seen.monitors.push_back({name, ScreenRect{list[i].x, list[i].y, list[i].width, list[i].height}});
        XFree(name);
    }
    XRRFreeMonitors(list);
    seen.width = DisplayWidth(d.get(), 0);
    seen.height = DisplayHeight(d.get(), 0);
    return seen;
}

// Gives the first monitor whose name starts with the prefix, or nullopt. "Kestrion-" therefore
// finds a monitor whatever numbers follow, including one left by another run.
std::optional<ScreenRect> monitorNamed(const Seen& seen, const std::string& prefix) {
    for (const auto& [name, rect] : seen.monitors)
        if (name.rfind(prefix, 0) == 0) return rect;
    return std::nullopt;
}

// Paints a rectangle of the root window in one colour (0xRRGGBB).
void paint(const std::string& display, ScreenRect rect, unsigned long colour) {
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(display.c_str()));
    // ASSERT returns from paint() only, so the calling test goes on and its own colour checks have
    // to notice the missing paint.
    ASSERT_TRUE(d);
    Window root = DefaultRootWindow(d.get());
    GC gc = XCreateGC(d.get(), root, 0, nullptr);
    // The colour is used directly as a pixel value, which fits a screen whose pixels are laid out
    // as 0xRRGGBB.
    XSetForeground(d.get(), gc, colour);
    // By default, drawing on the root is clipped by its child windows; IncludeInferiors paints
    // over them too, so the rectangle is filled completely.
    XSetSubwindowMode(d.get(), gc, IncludeInferiors);
    XFillRectangle(d.get(), root, gc, rect.x, rect.y, unsigned(rect.width), unsigned(rect.height));
    XFreeGC(d.get(), gc);
    // Waits until the server has handled the drawing, so a frame grabbed after paint() returns can
    // show it.
    XSync(d.get(), False);
}

// The colour of a frame's pixel, as 0xRRGGBB.
unsigned long colourAt(const SourceFrame& frame, int x, int y);

// Scaling may move a channel by a step or two.
::testing::AssertionResult near(unsigned long seen, unsigned long wanted) {
    // Compares blue, green and red in turn, each allowed to differ by 3: 0x33 against 0x36 passes,
    // against 0x37 fails. Signed values keep the two subtractions from wrapping.
    for (int shift = 0; shift < 24; shift += 8) {
        const long a = long((seen >> shift) & 0xff), b = long((wanted >> shift) & 0xff);
        if (a - b > 3 || b - a > 3) return ::testing::AssertionFailure() << std::hex << seen << " is not " << wanted;
    }
    return ::testing::AssertionSuccess();
}

unsigned long colourAt(const SourceFrame& frame, int x, int y) {
    // Rows are stride bytes apart, which need not equal width × 4. A pixel is stored as blue,
    // green, red and a fourth byte, so p[2] goes to the top of the result. x and y must lie inside
    // the image.
    const std::uint8_t* p = frame.pixels->data() + std::size_t(y) * frame.pixels->stride() + std::size_t(x) * 4;
    return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
}

// The real server, its streams' grabs counted by what they gave.
class CountingServer final : public DisplayServer {
public:
    // Each DisplayServer call goes on to the wrapped server; only openStream() adds something, by
    // wrapping the stream it returns.
    explicit CountingServer(std::shared_ptr<DisplayServer> inner) : inner_(std::move(inner)) {}

    struct Counts {
        // Grabs of any status; `complete` counts those among them that brought a new image.
        int grabs = 0;
        int complete = 0;
    };
    Counts counts() {
        // Returns a copy under the lock, since the capture side goes on counting while a test
        // reads.
        std::lock_guard lock(mutex_);
        return counts_;
    }
    // Waits (bounded) until `more` grabs have been made after those counted in `from`.
    Counts waitForGrabs(const Counts& from, int more) {
        std::unique_lock lock(mutex_);
        // Returns as soon as the total has risen by `more`: from 40 with 30 more, at 70 or above.
        // After 20 s it returns the current counts all the same, so a caller that relies on the
        // number must check it.
        grabbed_.wait_for(lock, 20s, [&] { return counts_.grabs >= from.grabs + more; });
        return counts_;
    }

    std::vector<std::uint32_t> onlineDisplays() override { return inner_->onlineDisplays(); }
    std::variant<std::vector<ScreenMonitor>, ServerError> offeredDisplays() override {
        return inner_->offeredDisplays();
    }
    std::uint32_t mainDisplay() override { return inner_->mainDisplay(); }
    std::optional<ScreenRect> bounds(std::uint32_t id) override { return inner_->bounds(id); }
    bool isMirrored(std::uint32_t id) override { return inner_->isMirrored(id); }
    std::unique_ptr<VirtualMonitor> createVirtualMonitor(const VirtualMonitorDescriptor& d) override {
        return inner_->createVirtualMonitor(d);
    }
    int removeStaleMonitors(const std::string& name) override { return inner_->removeStaleMonitors(name); }
    bool configureOrigin(std::uint32_t id, int x, int y) override { return inner_->configureOrigin(id, x, y); }
    std::optional<std::pair<int, int>> pointer() override { return inner_->pointer(); }
    std::unique_ptr<Subscription> watchChanges(std::function<void()> changed) override {
        return inner_->watchChanges(std::move(changed));
    }
    std::variant<std::unique_ptr<CaptureStream>, ServerError> openStream(std::uint32_t id, int width,
                                                                         int height) override {
        auto opened = inner_->openStream(id, width, height);
        if (auto* error = std::get_if<ServerError>(&opened)) return *error;
        return std::unique_ptr<CaptureStream>(
            std::make_unique<Counted>(std::get<std::unique_ptr<CaptureStream>>(std::move(opened)), *this));
    }

private:
    // Owns the inner stream but refers to its server by plain reference, so the CountingServer
    // must outlive each stream it opened. RealRig keeps it in `server` and drops the source first.
    class Counted final : public CaptureStream {
    public:
        Counted(std::unique_ptr<CaptureStream> inner, CountingServer& server)
            : inner_(std::move(inner)), server_(server) {}
        int width() const override { return inner_->width(); }
        int height() const override { return inner_->height(); }
        std::unique_ptr<CaptureMemory> allocate(std::size_t size) override { return inner_->allocate(size); }
        void skip() override { inner_->skip(); }
        GrabResult grab(std::uint8_t* out, std::size_t stride) override {
            // The grab itself runs outside the lock, so a test reading the counts does not have to
            // wait for it.
            GrabResult result = inner_->grab(out, stride);
            {
                std::lock_guard lock(server_.mutex_);
                ++server_.counts_.grabs;
                if (result.status == GrabStatus::complete) ++server_.counts_.complete;
            }
            // Notified for idle results too, since waitForGrabs() counts grabs of any status.
            server_.grabbed_.notify_all();
            return result;
        }

    private:
        std::unique_ptr<CaptureStream> inner_;
        CountingServer& server_;
    };

    std::shared_ptr<DisplayServer> inner_;
    std::mutex mutex_;
    std::condition_variable grabbed_;
    Counts counts_;
};

// A capture source on a real X server, with real queues and a main loop of its own.
class RealRig {
public:
    // `through` replaces the default X11 server, for instance with a CountingServer around one.
    // `display` is then not used, so `through` must already point at the server under test.
    explicit RealRig(const std::string& display, std::shared_ptr<DisplayServer> through = nullptr) {
        server = through ? through : makeX11DisplayServer(display);
        ScreenCaptureSource::Environment env;
        env.server = server;
        env.power = power;
        env.awake = std::make_shared<DisplayAwakeAssertion>(power, SerialQueue::create("kestrion.awake.wait"),
                                                            systemClock(), &test::journal());
        env.main = &main;
        env.log = &test::journal();
        env.waitQueue = SerialQueue::create("kestrion.source.wait");
        env.captureQueue = SerialQueue::create(ScreenCaptureSource::captureQueueLabel);
        env.clock = &systemClock();
        // The loop must be running before the wait below, or create() would never be reached and
        // the constructor would not return.
        mainThread = std::thread([this] { main.run(); });
        // Made on the main loop, as the application does.
        std::promise<void> made;
        // The lambda refers to the local `made`, so the constructor must not leave before it has
        // run.
        main.post([&] {
            source = ScreenCaptureSource::create(env);
            made.set_value();
        });
        made.get_future().wait();
    }
    ~RealRig() {
        std::promise<void> dropped;
        // The source is dropped on the loop that made it, while that loop still runs. Only then
        // may quit() and join() follow: the posted task needs a running loop, and destroying a
        // std::thread that was not joined ends the process.
        main.post([&] {
            source.reset();
            dropped.set_value();
        });
        dropped.get_future().wait();
        main.quit();
        mainThread.join();
    }

    StartResult start(int width, int height) {
        {
            // Only the new stream's frames count from here on.
            std::lock_guard lock(mutex);
            frames.clear();
        }
        // Shared with the callback, because start() can give up after 20 s and return while the
        // answer is still to come; a late set_value() then still has a promise to write to.
        auto result = std::make_shared<std::promise<StartResult>>();
        source->start(
            width, height,
            [this](const SourceFrame& f) {
                std::lock_guard lock(mutex);
                frames.push_back(f);
                // Holding all three would leave the stream nothing to grab into, so at most two
                // are kept and the oldest is given back.
                if (frames.size() > 2) frames.erase(frames.begin()); // the pool has three buffers
                // Counts frames since the rig was built; unlike `frames` it is not reset by a new
                // start.
                ++count;
                lastNumber = f.number;
                arrived.notify_all();
            },
            [result](StartResult r) { result->set_value(std::move(r)); });
        auto future = result->get_future();
        // A timeout becomes an ordinary SourceError, so the test fails with this text instead of
        // hanging.
        if (future.wait_for(20s) != std::future_status::ready)
            return SourceError{"test", -1, "the start did not finish"};
        return future.get();
    }
    // Waits (bounded) until the newest frame of the stream shows what `wanted` looks for.
    template <typename Wanted> std::optional<SourceFrame> frameWhere(Wanted wanted) {
        // Only the newest frame is examined, under the lock. One that is replaced before the
        // waiting thread wakes is never seen, so `wanted` should describe a state that lasts, such
        // as a painted colour. The returned frame keeps its buffer out of the pool as long as the
        // test holds it.
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, 10s, [&] { return !frames.empty() && wanted(frames.back()); })) return std::nullopt;
        return frames.back();
    }
    std::optional<SourceFrame> frameShowing(int x, int y, unsigned long colour) {
        return frameWhere([&](const SourceFrame& f) { return bool(near(colourAt(f, x, y), colour)); });
    }
    void stop() {
        // `done` lives on this stack frame, so the wait has no time limit, unlike the one in
        // start(): returning early would leave the callback with a dead reference.
        std::promise<void> done;
        source->stop([&](std::optional<SourceError>) { done.set_value(); });
        done.get_future().wait();
    }
    void stopAndRelease() {
        std::promise<void> done;
        source->stopAndRelease([&] { done.set_value(); });
        done.get_future().wait();
        // Drops the kept frames and with them the pixel buffers they hold.
        std::lock_guard lock(mutex);
        frames.clear();
    }

    // Declared first, so it already captures when create() logs from the constructor, and it is
    // destroyed after the other members.
    MeasurementLog::LogCapture logs;
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayServer> server;
    RunLoopExecutor main;
    std::thread mainThread;
    std::shared_ptr<ScreenCaptureSource> source;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SourceFrame> frames;
    int count = 0;
    std::uint32_t lastNumber = 0;
};

// Gives null and a reason in `why` when the server cannot be started. GTEST_SKIP stays in the
// tests because it returns from the function it is written in.
std::unique_ptr<XServer> startOrSkip(XServer::Kind kind, std::string& why) { return XServer::start(kind, why); }

TEST(X11Capture, VirtualMonitorBesideTheMainOneIsCapturedResizedAndRemoved) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    RealRig rig(x->display());

    // At the default scale this makes a monitor of 1366 × 1024 points, right of the 1920-wide main
    // one. The screen grows to 1920 + 1366 = 3286 in width; its height stays 1080 because 1024 is
    // less.
    auto started = rig.start(2732, 2048);
    ASSERT_TRUE(std::holds_alternative<CaptureSize>(started)) << std::get<SourceError>(started).text;
    EXPECT_EQ(std::get<CaptureSize>(started), (CaptureSize{2732, 2048}));
    Seen seen = look(x->display());
    auto rect = monitorNamed(seen, "Kestrion-");
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (ScreenRect{1920, 0, 1366, 1024}));
    EXPECT_EQ(seen.width, 1920 + 1366);
    EXPECT_EQ(seen.height, 1080);
    const auto id = rig.source->displayID();
    ASSERT_TRUE(id);
    EXPECT_NE(*id, rig.server->mainDisplay());

    // What is drawn on the virtual monitor is what the frames show, at the requested size.
    paint(x->display(), *rect, 0x3366cc);
    // The main monitor gets another colour, so a stream reading the wrong area fails the next
    // check.
    paint(x->display(), ScreenRect{0, 0, 1920, 1080}, 0x00ff00);
    // At two pixels per point, (2700, 2000) is point (1350, 1000), close to the far corner, so the
    // check also covers the scaling.
    auto frame = rig.frameShowing(2700, 2000, 0x3366cc);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels->width(), 2732);
    EXPECT_EQ(frame->pixels->height(), 2048);

    // Another point size on the same pixel size: changed in place, same monitor.
    rig.stop();
    // Takes effect at the next start: 1366 × 4/3 = 1821.33 gives 1820 points, and 1024 gives 1364.
    // That height exceeds 1080, so the screen now grows downwards too.
    rig.source->setPointScale(4.0 / 3.0);
    started = rig.start(2732, 2048);
    ASSERT_TRUE(std::holds_alternative<CaptureSize>(started)) << std::get<SourceError>(started).text;
    EXPECT_EQ(rig.source->displayID(), id);
    EXPECT_EQ(rig.logs.linesStartingWith("écran virtuel : taille changée sur place, 1820 × 1364 points").size(), 1u);
    seen = look(x->display());
    EXPECT_EQ(monitorNamed(seen, "Kestrion-"), (ScreenRect{1920, 0, 1820, 1364}));
    EXPECT_EQ(seen.height, 1364);
    // start() has cleared the old frames, so what arrives here belongs to the new stream. The
    // newest frame is still the first one because an unchanged desktop gives no second.
    auto restarted = rig.frameWhere([](const SourceFrame&) { return true; });
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->number, 1u) << "numbers start again with each stream";

    rig.stopAndRelease();
    seen = look(x->display());
    EXPECT_FALSE(monitorNamed(seen, "Kestrion-"));
    EXPECT_EQ(seen.width, 1920);
    EXPECT_EQ(seen.height, 1080);
    EXPECT_EQ(rig.logs.linesStartingWith("écran virtuel : retiré (fin de l'affichage), écran ").size(), 1u);
    EXPECT_EQ(rig.source->displayID(), std::nullopt);
}

TEST(X11Capture, PlacementOnTheLeftMovesTheMainOutput) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    RealRig rig(x->display());
    ASSERT_TRUE(std::holds_alternative<CaptureSize>(rig.start(2048, 1536)));
    const std::uint32_t id = *rig.source->displayID();

    ScreenDisplayLayout layout(rig.server);
    // Atomic, because the callback can run on another thread while the test polls the counter
    // below.
    std::atomic<int> reports{0};
    auto registration = layout.onReconfiguration([&](std::uint32_t, std::uint32_t) { ++reports; });
    const std::uint32_t mainID = layout.mainDisplayID();
    ASSERT_NE(mainID, id);
    EXPECT_EQ(layout.bounds(id), (DisplayRect{1920, 0, 1024, 768}));

    // Root coordinates start at 0: a display on the left pushes the main one right.
    EXPECT_TRUE(layout.configureOrigin(id, -1024, 0));
    // The pair is shifted by 1024 as a whole: -1024 becomes 0 for the virtual monitor, and 0
    // becomes 1024 for the main one.
    EXPECT_EQ(layout.bounds(id), (DisplayRect{0, 0, 1024, 768}));
    EXPECT_EQ(layout.bounds(mainID), (DisplayRect{1024, 0, 1920, 1080}));
    EXPECT_TRUE(layout.isOnline(id));
    EXPECT_FALSE(layout.isInMirrorSet(id));
    // The report may come after configureOrigin() has returned; this polls for at most 200 × 10 ms
    // = 2 s and ends at the first one.
    for (int i = 0; i < 200 && reports == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(reports.load(), 0);

    // The stream follows its monitor to the new place.
    paint(x->display(), ScreenRect{0, 0, 1024, 768}, 0xcc3300);
    // Frame pixel (10, 10) is point (5, 5) of the monitor. Its former place, from x = 1920, lies
    // outside the painted area, so a stream that had stayed there would not show the colour.
    EXPECT_TRUE(rig.frameShowing(10, 10, 0xcc3300));

    EXPECT_FALSE(layout.configureOrigin(12345, 0, 0)) << "an unknown display is refused";
    rig.stopAndRelease();
    EXPECT_EQ(layout.bounds(mainID), (DisplayRect{0, 0, 1920, 1080})) << "the main output goes back to the origin";
    EXPECT_EQ(look(x->display()).width, 1920);
}

TEST(X11Capture, StaleMonitorOfACrashedRunIsRemovedAtStart) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    {
        // A run that ended without cleaning up: its monitor outlives it.
        std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(x->display().c_str()));
        ASSERT_TRUE(d);
        // The screen is widened first to 1920 + 800 = 2720, so the monitor described below lies
        // inside it.
        XRRSetScreenSize(d.get(), DefaultRootWindow(d.get()), 2720, 1080, 720, 286);
        XRRMonitorInfo* m = XRRAllocateMonitor(d.get(), 0);
        m->name = XInternAtom(d.get(), "Kestrion-999-1", False);
        m->x = 1920;
        m->width = 800;
        m->height = 600;
        m->mwidth = 200;
        m->mheight = 150;
        XRRSetMonitor(d.get(), DefaultRootWindow(d.get()), m);
        XFree(m);
        // Makes sure the server has stored the monitor before the connection closes at the end of
        // this block. A RandR monitor is server state and remains.
        XSync(d.get(), False);
    }
    // Checks the starting point, so that the absence found below is the rig's doing and not a
    // monitor that was never made.
    ASSERT_TRUE(monitorNamed(look(x->display()), "Kestrion-999-1"));
    RealRig rig(x->display());
    Seen seen = look(x->display());
    EXPECT_FALSE(monitorNamed(seen, "Kestrion-"));
    EXPECT_EQ(seen.width, 1920);
    EXPECT_EQ(rig.logs.linesStartingWith("écran virtuel : laissé par un lancement précédent, retiré : 1").size(), 1u);
}

TEST(X11Capture, RefusedRequestsAreTrappedNotFatal) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::dummy, why);
    if (!x) GTEST_SKIP() << why;
    std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(x->display().c_str()));
    ASSERT_TRUE(d);
    {
        // Xlib's default handler ends the process on a protocol error. Errors also arrive some
        // time after the request, so trap.sync() is needed to collect the one caused by the
        // deletion.
        XErrorTrap trap(d.get());
        // No monitor has this name: the server answers BadValue.
        XRRDeleteMonitor(d.get(), DefaultRootWindow(d.get()), XInternAtom(d.get(), "no-such-monitor", False));
        auto error = trap.sync();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode, BadValue);
    }
    {
        XErrorTrap trap(d.get());
        XSync(d.get(), False);
        EXPECT_FALSE(trap.sync()) << "a new trap starts clean";
    }

    auto server = makeX11DisplayServer(x->display());
    auto monitor = server->createVirtualMonitor(VirtualDisplay::descriptorFor(800, 600, 400, 300));
    ASSERT_TRUE(monitor);
    // A refused mode leaves the monitor object usable: the next call applies a normal size to it.
    EXPECT_FALSE(monitor->applyMode(40000, 300)) << "larger than the screen can grow";
    EXPECT_TRUE(monitor->applyMode(400, 300));
    // Someone else deletes it; our own deletion then meets BadValue, trapped.
    XRRDeleteMonitor(d.get(), DefaultRootWindow(d.get()), monitor->id());
    // Makes sure this deletion reaches the server before the one caused by reset(), which is the
    // order the test needs. RandR deletes monitors by the atom of their name, and that is what
    // id() supplies above.
    XSync(d.get(), False);
    monitor.reset();
    EXPECT_EQ(look(x->display()).monitors.size(), 1u);
    EXPECT_EQ(look(x->display()).width, 1920) << "the framebuffer shrinks back";
}

TEST(X11Capture, MirrorCapturesTheMainScreenAndSurvivesTheServerGoing) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::xvfb, why);
    if (!x) GTEST_SKIP() << why;
    RealRig rig(x->display());
    std::promise<SourceError> stopped;
    // A promise throws on a second set_value(), so only the first report is passed on.
    std::atomic<bool> once{false};
    rig.source->setOnStopped([&](const SourceError& e) {
        if (!once.exchange(true)) stopped.set_value(e);
    });
    rig.source->setMirror(true);
    paint(x->display(), ScreenRect{0, 0, 3840, 2160}, 0xffaa00);
    // A square request on a 3840 × 2160 screen keeps its width of 1280 and gets 1280 × 2160 / 3840
    // = 720 as height.
    auto result = rig.start(1280, 1280);
    ASSERT_TRUE(std::holds_alternative<CaptureSize>(result)) << std::get<SourceError>(result).text;
    EXPECT_EQ(std::get<CaptureSize>(result), (CaptureSize{1280, 720}));
    EXPECT_EQ(rig.source->displayID(), rig.server->mainDisplay());
    EXPECT_EQ(rig.logs.linesStartingWith("miroir : écran principal ").size(), 1u);
    auto frame = rig.frameWhere([](const SourceFrame&) { return true; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels->width(), 1280);
    EXPECT_EQ(frame->pixels->height(), 720);
    EXPECT_TRUE(near(colourAt(*frame, 640, 700), 0xffaa00));

    // The server goes away under the stream: reported, not fatal. Its display
    // number stays reserved: the display server reconnects by name, and must find
    // nothing there rather than the server of a test running beside this one.
    x->stop();
    // Taking the future only now is early enough: the promise keeps a value that was set before.
    auto future = stopped.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get().code, streamError::connectionInterrupted);
    // The server object still answers after the loss, with an empty list and a null monitor.
    EXPECT_TRUE(rig.server->onlineDisplays().empty());
    EXPECT_EQ(rig.server->createVirtualMonitor(VirtualDisplay::descriptorFor(800, 600, 400, 300)), nullptr);
}

// A still desktop is grabbed (the source keeps asking) but gives no frame; a
// drawing gives one, and so does the pointer moving, since the cursor is in the picture.
TEST(X11Capture, StillDesktopGivesNoNewFramesAndAChangeGivesOne) {
    std::string why;
    auto x = startOrSkip(XServer::Kind::xvfb, why);
    if (!x) GTEST_SKIP() << why;
    // Counting at the server shows that the source keeps grabbing; the frame callback alone cannot
    // tell a still desktop from a stalled stream.
    auto counting = std::make_shared<CountingServer>(makeX11DisplayServer(x->display()));
    RealRig rig(x->display(), counting);
    rig.source->setMirror(true);
    paint(x->display(), ScreenRect{0, 0, 3840, 2160}, 0x204060);
    ASSERT_TRUE(std::holds_alternative<CaptureSize>(rig.start(1280, 720)));
    ASSERT_TRUE(rig.frameWhere([](const SourceFrame& f) { return f.number == 1; })) << "the first grab is a frame";

    // Two seconds of grabs at 60 a second, the desktop untouched.
    const auto before = counting->counts();
    const auto still = counting->waitForGrabs(before, 120);
    // Without this check a timeout could pass for stillness: an unchanged `complete` means
    // something only if grabs were made.
    ASSERT_GE(still.grabs, before.grabs + 120);
    EXPECT_EQ(still.complete, before.complete) << "a still desktop gives no new image";
    {
        // The frame callback writes `count` under this mutex, so it is read under it too.
        std::lock_guard lock(rig.mutex);
        EXPECT_EQ(rig.count, 1);
    }

    // One drawing: one new frame that shows it, then quiet again.
    paint(x->display(), ScreenRect{300, 150, 600, 300}, 0xee2211);
    auto drawn = rig.frameShowing(200, 100, 0xee2211); // (600, 300) of the root, at a third of its size
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->number, 2u);
    // Thirty more grabs give a surplus frame time to show up. The total may rise by one only, so
    // the drawing came through as a single image.
    const auto after = counting->waitForGrabs(counting->counts(), 30);
    EXPECT_EQ(after.complete, still.complete + 1);

    // The pointer moves over the still desktop: the cursor is drawn into the picture.
    {
        std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(x->display().c_str()));
        ASSERT_TRUE(d);
        // With a destination window and no source window the move is absolute: the pointer goes to
        // (1500, 900) of the root.
        XWarpPointer(d.get(), None, DefaultRootWindow(d.get()), 0, 0, 0, 0, 1500, 900);
        XSync(d.get(), False);
    }
    ASSERT_TRUE(rig.frameWhere([](const SourceFrame& f) { return f.number == 3; })) << "the moved cursor is shown";
    // The same settling as after the drawing: one image for the move, then none.
    const auto settled = counting->waitForGrabs(counting->counts(), 30);
    EXPECT_EQ(settled.complete, after.complete + 1);
}

} // namespace
} // namespace kestrion::test
