#include "platform/capture/DisplayServer.h"

#include "platform/capture/X11CaptureStream.h"
#include "platform/capture/X11ChangeWatcher.h"
#include "platform/capture/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <unistd.h>

namespace kestrion {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct MonitorsFree {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, MonitorsFree>;

struct ResourcesFree {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;

struct OutputFree {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};

// One monitor as the layout code moves it.
struct Placed {
    // The state as the server reported it. Its x and y stay at the old position, which
    // applyLayout() needs to work out how far a monitor moves.
    XRRMonitorInfo info{};
    // A copy of the output list, since the one behind info dies with the reply it came in.
    std::vector<RROutput> outputs;
    // Where the monitor should go, in coordinates that may still be negative until applyLayout()
    // shifts them.
    ScreenRect rect;
    // True when the server already has a monitor of this name, which must be deleted before it is
    // set again.
    bool existing = false;
};

// Shifts the monitors so the desktop starts at (0, 0); the size that holds them all.
std::pair<int, int> shiftToOrigin(std::vector<Placed>& placed) {
    int minX = INT_MAX, minY = INT_MAX;
    for (const auto& p : placed) {
        minX = std::min(minX, p.rect.x);
        minY = std::min(minY, p.rect.y);
    }
    int width = 0, height = 0;
    for (auto& p : placed) {
        p.rect.x -= minX;
        p.rect.y -= minY;
        width = std::max(width, p.rect.x + p.rect.width);
        height = std::max(height, p.rect.y + p.rect.height);
    }
    return {width, height};
}

// Xlib's idea of the screen size is the one at connection time; this asks the server.
std::optional<std::pair<int, int>> rootSize(Display* d, Window root) {
    Window ignoredRoot = 0;
    int ignoredX = 0, ignoredY = 0;
    unsigned int rootW = 0, rootH = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, root, &ignoredRoot, &ignoredX, &ignoredY, &rootW, &rootH, &border, &depth))
        return std::nullopt;
    return std::pair<int, int>{int(rootW), int(rootH)};
}

// The density stays the one the server started with.
struct Density {
    double mmPerPixelX = 0.2646, mmPerPixelY = 0.2646;
    int millimetresX(int px) const { return std::max(1, int(std::lround(px * mmPerPixelX))); }
    int millimetresY(int px) const { return std::max(1, int(std::lround(px * mmPerPixelY))); }
};

Density startDensity(Display* d) {
    const int screen = DefaultScreen(d);
    Density density;
    if (DisplayWidth(d, screen) > 0) density.mmPerPixelX = double(DisplayWidthMM(d, screen)) / DisplayWidth(d, screen);
    if (DisplayHeight(d, screen) > 0)
        density.mmPerPixelY = double(DisplayHeightMM(d, screen)) / DisplayHeight(d, screen);
    return density;
}

// Moves the lit CRTCs of a monitor the server made for its outputs; every one is
// tried, false when one could not be moved.
bool moveOutputs(Display* d, XRRScreenResources* resources, const Placed& p, int dx, int dy) {
    bool ok = true;
    for (RROutput output : p.outputs) {
        std::unique_ptr<XRROutputInfo, OutputFree> info(XRRGetOutputInfo(d, resources, output));
        if (!info || info->crtc == None) continue;
        std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(XRRGetCrtcInfo(d, resources, info->crtc));
        if (!crtc) continue;
        if (XRRSetCrtcConfig(d, resources, info->crtc, CurrentTime, crtc->x + dx, crtc->y + dy, crtc->mode,
                             crtc->rotation, crtc->outputs, crtc->noutput) != Success)
            ok = false;
    }
    return ok;
}

// A monitor set by a client keeps whatever it was given: it is set again where it goes.
bool setClientMonitor(Display* d, Window root, const Placed& p) {
    std::unique_ptr<XRRMonitorInfo, decltype(&XFree)> info(XRRAllocateMonitor(d, int(p.outputs.size())), &XFree);
    if (!info) return false;
    info->name = p.info.name;
    info->primary = p.info.primary;
    info->automatic = False;
    info->x = p.rect.x;
    info->y = p.rect.y;
    info->width = p.rect.width;
    info->height = p.rect.height;
    info->mwidth = p.info.mwidth;
    info->mheight = p.info.mheight;
    std::copy(p.outputs.begin(), p.outputs.end(), info->outputs);
    // The server takes no second monitor of one name, so a moved one is set afresh.
    if (p.existing) XRRDeleteMonitor(d, root, p.info.name);
    XRRSetMonitor(d, root, info.get());
    return true;
}

} // namespace

class X11DisplayServer final : public DisplayServer, public std::enable_shared_from_this<X11DisplayServer> {
public:
    explicit X11DisplayServer(std::string name) : name_(std::move(name)) {}

    std::vector<std::uint32_t> onlineDisplays() override {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> ids;
        for (const auto& m : readMonitors()) ids.push_back(m.id);
        return ids;
    }

    // Unlike onlineDisplays(), this tells a server that cannot be reached from one that shows no
    // monitors: the first is an error, the second an empty list. A server without RandR 1.5 also
    // gives the empty list.
    std::variant<std::vector<ScreenMonitor>, ServerError> offeredDisplays() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return ServerError{serverError::unreachable, "no connection to the X server " + shownName()};
        return readMonitors();
    }

    // Falls back to the first monitor when none is marked primary, and to 0 when there is none at
    // all. 0 is None in X, so it cannot be the id of a real monitor.
    std::uint32_t mainDisplay() override {
        std::lock_guard lock(mutex_);
        const auto all = readMonitors();
        for (const auto& m : all)
            if (m.primary) return m.id;
        return all.empty() ? 0 : all.front().id;
    }

    std::optional<ScreenRect> bounds(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        for (const auto& m : readMonitors())
            if (m.id == id) return m.rect;
        return std::nullopt;
    }

    // Counts as mirrored only when another monitor has exactly the same rectangle; a partial
    // overlap does not. An unknown id gives false.
    bool isMirrored(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        const auto all = readMonitors();
        auto self = std::find_if(all.begin(), all.end(), [id](const ScreenMonitor& m) { return m.id == id; });
        if (self == all.end()) return false;
        return std::any_of(all.begin(), all.end(),
                           [&](const ScreenMonitor& m) { return m.id != id && m.rect == self->rect; });
    }

    std::unique_ptr<VirtualMonitor> createVirtualMonitor(const VirtualMonitorDescriptor& descriptor) override;
    int removeStaleMonitors(const std::string& name) override;

    // The position is relative to the other monitors, not final. With A at (0, 0), moving B to
    // (-1920, 0) ends with B at (0, 0) and A at (1920, 0), because applyLayout() shifts the
    // desktop back to the origin. An unknown id changes nothing and gives false.
    bool configureOrigin(std::uint32_t id, int x, int y) override {
        std::lock_guard lock(mutex_);
        if (!connect()) return false;
        auto placed = readPlaced();
        bool found = false;
        for (auto& p : placed) {
            if (p.info.name != id) continue;
            p.rect.x = x;
            p.rect.y = y;
            found = true;
        }
        return found && applyLayout(placed);
    }

    std::optional<std::pair<int, int>> pointer() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return std::nullopt;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        XErrorTrap trap(display_.get());
        // XQueryPointer returns False when the pointer is on another X screen, where root
        // coordinates would mean nothing here.
        if (!XQueryPointer(display_.get(), rootWindow(), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return std::nullopt;
        return std::pair{rootX, rootY};
    }

    // Takes no lock, as does openStream(): both read only name_, which stays as constructed, and
    // neither touches the shared Xlib connection.
    std::unique_ptr<Subscription> watchChanges(std::function<void()> changed) override {
        return X11ChangeWatcher::start(name_, std::move(changed));
    }

    std::variant<std::unique_ptr<CaptureStream>, ServerError> openStream(std::uint32_t id, int width,
                                                                         int height) override {
        return X11CaptureStream::open(name_, id, width, height);
    }

    // For the monitors this server made.
    bool applyMode(Atom name, const VirtualMonitorDescriptor& descriptor, int width, int height);
    void deleteMonitor(Atom name);

    // Prefix of the spare outputs that exist to be lit for a display of software:
    // the dummy driver's and the Intel driver's virtual ones.
    static bool isSpareOutputName(const std::string& name) {
        // rfind with position 0 tests the start of the string only, and case counts: "VIRTUAL1"
        // matches, "Virtual-1" does not.
        return name.rfind("DUMMY", 0) == 0 || name.rfind("VIRTUAL", 0) == 0;
    }

private:
    std::string shownName() const {
        if (!name_.empty()) return name_;
        const char* env = std::getenv("DISPLAY");
        return env != nullptr ? env : "(no DISPLAY)";
    }

    Window rootWindow() const { return DefaultRootWindow(display_.get()); }

    // Opens the connection when there is none or the last one broke.
    bool connect() {
        if (display_ && !broken_) return true;
        display_.reset();
        broken_ = false;
        // A busy server's listen queue refuses with EAGAIN; that passes in moments.
        for (int attempt = 0; attempt < 3 && !display_; ++attempt) {
            // Cleared first because a successful or unrelated call may leave an old EAGAIN behind,
            // which would be taken for a busy server and retried.
            errno = 0;
            display_.reset(XOpenDisplay(name_.empty() ? nullptr : name_.c_str()));
            if (!display_ && errno != EAGAIN) break;
            // Waits 20, 40 and then 80 ms, so a busy server holds the caller, and mutex_ with it,
            // for about 140 ms in sleeps. Any other failure ends the loop at once.
            if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
        }
        if (!display_) return false;
        // Ties broken_ to this connection; the next connect() sees it set and starts over with a
        // new one.
        XErrorTrap::survive(display_.get(), &broken_);
        int event = 0, error = 0, major = 0, minor = 0;
        // Monitors came with RandR 1.5. Below that the connection still counts as good, so
        // pointer() works while the monitor calls give empty or failed results.
        hasMonitors_ = XRRQueryExtension(display_.get(), &event, &error) &&
                       XRRQueryVersion(display_.get(), &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
        return true;
    }

    std::vector<ScreenMonitor> readMonitors() {
        std::vector<ScreenMonitor> out;
        if (!connect() || !hasMonitors_) return out;
        XErrorTrap trap(display_.get());
        int count = 0;
        // True asks for active monitors only. removeStaleMonitors() makes the same call with False
        // to find the rest.
        MonitorsPtr list(XRRGetMonitors(display_.get(), rootWindow(), True, &count));
        if (!list || trap.sync()) return out;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            ScreenMonitor s;
            s.id = static_cast<std::uint32_t>(m.name);
            if (char* text = XGetAtomName(display_.get(), m.name)) {
                s.name = text;
                XFree(text);
            }
            s.rect = ScreenRect{m.x, m.y, m.width, m.height};
            s.primary = m.primary != 0;
            out.push_back(s);
        }
        return out;
    }

    // Does not connect by itself, unlike readMonitors(): callers run connect() first. An empty
    // result can mean a failed read as well as no monitors, and applyLayout() takes it as nothing
    // to do.
    std::vector<Placed> readPlaced() {
        std::vector<Placed> out;
        if (!hasMonitors_) return out;
        XErrorTrap trap(display_.get());
        int count = 0;
        MonitorsPtr list(XRRGetMonitors(display_.get(), rootWindow(), True, &count));
        if (!list || trap.sync()) return out;
        for (int i = 0; i < count; ++i) {
            Placed p;
            p.info = list.get()[i];
            p.outputs.assign(p.info.outputs, p.info.outputs + p.info.noutput);
            // The list is freed on return, so the pointer is cleared rather than left dangling;
            // the copy in p.outputs replaces it.
            p.info.outputs = nullptr;
            p.rect = ScreenRect{p.info.x, p.info.y, p.info.width, p.info.height};
            p.existing = true;
            out.push_back(std::move(p));
        }
        return out;
    }

    // Puts every monitor where `placed` says, shifted so the desktop starts at
    // (0, 0), in a framebuffer just large enough. The server is grabbed so no
    // client sees a half-moved desktop.
    bool applyLayout(std::vector<Placed> placed);
    // Lights the spare output behind a monitor of ours where the monitor goes; true without one.
    bool placeBacking(XRRScreenResources* resources, const Placed& p);

    // The server keeps the pointer inside the lit CRTCs, so a monitor of a client
    // alone can be captured but never pointed at. A virtual monitor therefore
    // lights a spare output when the server has one, with a mode of its size.
    struct Backing {
        RROutput output = 0;
        RRCrtc crtc = 0;
        RRMode mode = 0;
    };
    // Gives the monitor a lit spare output of this size (a new mode for a new
    // size); the mode it replaces, to drop once the layout no longer uses it.
    // False when the server has no spare output: the monitor goes without.
    bool prepareBacking(Atom name, int width, int height, RRMode& replaced);
    // Turns the output off and forgets its modes of ours.
    void releaseBacking(Atom name);
    // Call only once no CRTC shows the mode, as the server refuses to drop one in use.
    void dropMode(RROutput output, RRMode mode);

    // Holds the virtual monitors that have a spare output. An entry makes applyLayout() light that
    // CRTC on each run, so it must be erased before a layout that should leave the output dark.
    std::map<Atom, Backing> backings_;

    std::string name_;
    std::mutex mutex_;
    DisplayPtr display_;
    // Handed by address to XErrorTrap::survive() and checked by connect() and at the end of
    // applyLayout().
    bool broken_ = false;
    bool hasMonitors_ = false;
    std::atomic<unsigned> sequence_{0};
};

namespace {

// A handle on a monitor that exists on the server only after applyMode(). It shares ownership of
// the server object, so the destructor can still delete the monitor when the caller has let the
// server go first.
class X11VirtualMonitor final : public VirtualMonitor {
public:
    X11VirtualMonitor(std::shared_ptr<X11DisplayServer> server, Atom name, VirtualMonitorDescriptor descriptor)
        : server_(std::move(server)), name_(name), descriptor_(std::move(descriptor)) {}
    ~X11VirtualMonitor() override {
        if (shown_) server_->deleteMonitor(name_);
    }
    std::uint32_t id() const override { return static_cast<std::uint32_t>(name_); }
    bool applyMode(int width, int height) override {
        // Even a refused first mode may have left a monitor behind; the destructor looks.
        shown_ = true;
        return server_->applyMode(name_, descriptor_, width, height);
    }

private:
    std::shared_ptr<X11DisplayServer> server_;
    Atom name_;
    VirtualMonitorDescriptor descriptor_;
    bool shown_ = false;
};

} // namespace

std::unique_ptr<VirtualMonitor> X11DisplayServer::createVirtualMonitor(const VirtualMonitorDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    if (!connect() || !hasMonitors_) return nullptr;
    // A fresh name for each display, so that one being removed and the next one never share an id.
    const std::string name = descriptor.name + "-" + std::to_string(getpid()) + "-" + std::to_string(++sequence_);
    XErrorTrap trap(display_.get());
    // Interning makes only the atom, and so the id. No monitor appears until the first
    // applyMode().
    Atom atom = XInternAtom(display_.get(), name.c_str(), False);
    if (atom == None || trap.sync()) return nullptr;
    return std::make_unique<X11VirtualMonitor>(shared_from_this(), atom, descriptor);
}

// Serves both the first size and later ones. The backing comes first because the layout needs its
// mode, and the replaced mode goes last because the old layout still shows it. Sizes of zero or
// less are refused before anything changes.
bool X11DisplayServer::applyMode(Atom name, const VirtualMonitorDescriptor& descriptor, int width, int height) {
    std::lock_guard lock(mutex_);
    if (width <= 0 || height <= 0 || !connect() || !hasMonitors_) return false;
    RRMode replaced = 0;
    const bool backed = prepareBacking(name, width, height, replaced);
    auto placed = readPlaced();
    auto it = std::find_if(placed.begin(), placed.end(), [name](const Placed& p) { return p.info.name == name; });
    if (it == placed.end()) {
        // A new monitor goes to the right of everything, top-aligned with the main one.
        int right = 0;
        int top = placed.empty() ? 0 : placed.front().rect.y;
        for (const auto& p : placed) {
            // With monitors ending at x = 1920 and x = 4480, the new one starts at 4480, which
            // avoids any overlap.
            right = std::max(right, p.rect.x + p.rect.width);
            if (p.info.primary) top = p.rect.y;
        }
        Placed fresh;
        fresh.info.name = name;
        fresh.info.primary = False;
        fresh.info.automatic = False;
        fresh.info.mwidth = descriptor.widthMillimetres;
        fresh.info.mheight = descriptor.heightMillimetres;
        fresh.rect = ScreenRect{right, top, width, height};
        if (backed) fresh.outputs = {backings_[name].output};
        placed.push_back(std::move(fresh));
    } else {
        it->rect.width = width;
        it->rect.height = height;
        it->info.mwidth = descriptor.widthMillimetres;
        it->info.mheight = descriptor.heightMillimetres;
    }
    // Passed as a copy, because the fallback below needs the same list again without the output.
    if (!applyLayout(placed)) {
        if (!backed) return false;
        // The output was refused: the monitor goes on without one.
        releaseBacking(name);
        // The backing entry is already gone; clearing the outputs as well keeps the monitor from
        // claiming an output that is now off.
        for (auto& p : placed)
            if (p.info.name == name) p.outputs.clear();
        if (!applyLayout(std::move(placed))) return false;
    } else if (replaced != 0) {
        dropMode(backings_[name].output, replaced);
    }
    // The server may have taken the request and still show something else.
    for (const auto& m : readMonitors())
        if (m.id == name) return m.rect.width == width && m.rect.height == height;
    return false;
}

void X11DisplayServer::deleteMonitor(Atom name) {
    std::lock_guard lock(mutex_);
    if (!connect() || !hasMonitors_) return;
    {
        XErrorTrap trap(display_.get());
        XRRDeleteMonitor(display_.get(), rootWindow(), name);
        trap.sync(); // BadValue when it was already gone: nothing to do then
    }
    releaseBacking(name);
    applyLayout(readPlaced());
}

bool X11DisplayServer::prepareBacking(Atom name, int width, int height, RRMode& replaced) {
    Display* d = display_.get();
    XErrorTrap trap(d);
    ResourcesPtr resources(XRRGetScreenResourcesCurrent(d, rootWindow()));
    if (!resources) return false;
    auto known = backings_.find(name);
    Backing backing;
    if (known != backings_.end()) {
        backing = known->second;
        for (int i = 0; i < resources->nmode; ++i) {
            const XRRModeInfo& m = resources->modes[i];
            if (m.id == backing.mode && int(m.width) == width && int(m.height) == height) return true;
        }
    } else {
        // A spare output that is off, with a CRTC that nothing uses.
        for (int i = 0; i < resources->noutput && backing.output == 0; ++i) {
            std::unique_ptr<XRROutputInfo, OutputFree> info(
                XRRGetOutputInfo(d, resources.get(), resources->outputs[i]));
            if (!info || info->crtc != None || info->connection == RR_Connected ||
                !isSpareOutputName(std::string(info->name, std::size_t(info->nameLen))))
                continue;
            for (int c = 0; c < info->ncrtc; ++c) {
                const RRCrtc crtc = info->crtcs[c];
                bool taken = false;
                for (const auto& [other, b] : backings_) taken = taken || b.crtc == crtc;
                std::unique_ptr<XRRCrtcInfo, CrtcFree> crtcInfo(XRRGetCrtcInfo(d, resources.get(), crtc));
                if (taken || !crtcInfo || crtcInfo->mode != None || crtcInfo->noutput != 0) continue;
                backing.output = resources->outputs[i];
                backing.crtc = crtc;
                break;
            }
        }
        if (backing.output == 0 || trap.sync()) return false;
    }

    // Timings the driver accepts for a display that shows nothing: 60 Hz with a
    // little blanking.
    char* monitorName = XGetAtomName(d, name);
    std::string modeName = (monitorName ? monitorName : "Kestrion") + std::string("-") + std::to_string(width) + "x" +
                           std::to_string(height);
    if (monitorName) XFree(monitorName);
    XRRModeInfo mode{};
    mode.width = unsigned(width);
    mode.height = unsigned(height);
    mode.hSyncStart = unsigned(width + 48);
    mode.hSyncEnd = unsigned(width + 80);
    mode.hTotal = unsigned(width + 160);
    mode.vSyncStart = unsigned(height + 3);
    mode.vSyncEnd = unsigned(height + 9);
    mode.vTotal = unsigned(height + 30);
    mode.dotClock = static_cast<unsigned long>(mode.hTotal) * mode.vTotal * 60;
    mode.name = modeName.data();
    mode.nameLength = unsigned(modeName.size());
    const RRMode made = XRRCreateMode(d, rootWindow(), &mode);
    if (trap.sync() || made == None) return false;
    XRRAddOutputMode(d, backing.output, made);
    if (trap.sync()) {
        XRRDestroyMode(d, made);
        trap.sync();
        return false;
    }
    replaced = known != backings_.end() ? backing.mode : 0;
    backing.mode = made;
    backings_[name] = backing;
    return true;
}

void X11DisplayServer::dropMode(RROutput output, RRMode mode) {
    Display* d = display_.get();
    XErrorTrap trap(d);
    XRRDeleteOutputMode(d, output, mode);
    XRRDestroyMode(d, mode);
    trap.sync(); // a mode already gone needs nothing more
}

void X11DisplayServer::releaseBacking(Atom name) {
    auto it = backings_.find(name);
    if (it == backings_.end()) return;
    // Copied out because erasing the entry invalidates the iterator.
    const Backing backing = it->second;
    backings_.erase(it);
    Display* d = display_.get();
    {
        XErrorTrap trap(d);
        ResourcesPtr resources(XRRGetScreenResourcesCurrent(d, rootWindow()));
        if (resources)
            XRRSetCrtcConfig(d, resources.get(), backing.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        trap.sync();
    }
    dropMode(backing.output, backing.mode);
}

int X11DisplayServer::removeStaleMonitors(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!connect() || !hasMonitors_) return 0;
    int removed = 0;
    const std::string prefix = name + "-";
    for (const auto& m : readMonitors()) {
        if (m.name.rfind(prefix, 0) != 0) continue;
        XErrorTrap trap(display_.get());
        XRRDeleteMonitor(display_.get(), rootWindow(), m.id);
        if (!trap.sync()) ++removed;
    }
    // The outputs a crashed run lit for its monitors, with its modes (named after them).
    {
        Display* d = display_.get();
        XErrorTrap trap(d);
        ResourcesPtr resources(XRRGetScreenResourcesCurrent(d, rootWindow()));
        for (int i = 0; resources && i < resources->noutput; ++i) {
            std::unique_ptr<XRROutputInfo, OutputFree> info(
                XRRGetOutputInfo(d, resources.get(), resources->outputs[i]));
            if (!info || !isSpareOutputName(std::string(info->name, std::size_t(info->nameLen)))) continue;
            std::vector<RRMode> stale;
            for (int k = 0; k < info->nmode; ++k)
                for (int j = 0; j < resources->nmode; ++j)
                    if (resources->modes[j].id == info->modes[k] && resources->modes[j].name &&
                        std::string(resources->modes[j].name).rfind(prefix, 0) == 0)
                        stale.push_back(info->modes[k]);
            if (stale.empty()) continue;
            if (info->crtc != None)
                XRRSetCrtcConfig(d, resources.get(), info->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
            for (RRMode mode : stale) {
                XRRDeleteOutputMode(d, resources->outputs[i], mode);
                XRRDestroyMode(d, mode);
            }
        }
        trap.sync();
    }
    // Inactive ones (listed only with get_active false) would still take a name; remove them too.
    {
        XErrorTrap trap(display_.get());
        int count = 0;
        MonitorsPtr list(XRRGetMonitors(display_.get(), rootWindow(), False, &count));
        if (list && !trap.sync()) {
            for (int i = 0; i < count; ++i) {
                char* text = XGetAtomName(display_.get(), list.get()[i].name);
                const bool stale = text != nullptr && std::string(text).rfind(prefix, 0) == 0;
                if (text != nullptr) XFree(text);
                if (!stale) continue;
                XErrorTrap inner(display_.get());
                XRRDeleteMonitor(display_.get(), rootWindow(), list.get()[i].name);
                if (!inner.sync()) ++removed;
            }
        }
    }
    if (removed > 0) applyLayout(readPlaced());
    return removed;
}

bool X11DisplayServer::applyLayout(std::vector<Placed> placed) {
    Display* d = display_.get();
    const Window root = rootWindow();
    if (placed.empty()) return true;
    auto [width, height] = shiftToOrigin(placed);

    XErrorTrap trap(d);
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (!XRRGetScreenSizeRange(d, root, &minW, &minH, &maxW, &maxH)) return false;
    width = std::max(width, minW);
    height = std::max(height, minH);
    if (width > maxW || height > maxH) return false;

    const std::optional<std::pair<int, int>> current = rootSize(d, root);
    if (!current) return false;
    const auto [curW, curH] = *current;
    const Density density = startDensity(d);

    ResourcesPtr resources(XRRGetScreenResourcesCurrent(d, root));
    if (!resources) return false;

    // Grab the server while the display configuration changes, so that no client
    // sees a desktop half moved.
    XGrabServer(d);
    const int growW = std::max(width, curW), growH = std::max(height, curH);
    if (growW != curW || growH != curH)
        XRRSetScreenSize(d, root, growW, growH, density.millimetresX(growW), density.millimetresY(growH));

    bool ok = true;
    for (const auto& p : placed) {
        if (p.info.automatic && !p.outputs.empty()) {
            const int dx = p.rect.x - p.info.x, dy = p.rect.y - p.info.y;
            if ((dx != 0 || dy != 0) && !moveOutputs(d, resources.get(), p, dx, dy)) ok = false;
        } else if (!p.info.automatic) {
            if (!placeBacking(resources.get(), p)) ok = false;
            if (!setClientMonitor(d, root, p)) ok = false;
        }
    }
    if (width != growW || height != growH)
        XRRSetScreenSize(d, root, width, height, density.millimetresX(width), density.millimetresY(height));
    XUngrabServer(d);
    if (trap.sync()) ok = false;
    return ok && !broken_;
}

bool X11DisplayServer::placeBacking(XRRScreenResources* resources, const Placed& p) {
    auto b = backings_.find(p.info.name);
    if (b == backings_.end()) return true;
    RROutput output = b->second.output;
    return XRRSetCrtcConfig(display_.get(), resources, b->second.crtc, CurrentTime, p.rect.x, p.rect.y, b->second.mode,
                            RR_Rotate_0, &output, 1) == Success;
}

std::shared_ptr<DisplayServer> makeX11DisplayServer(const std::string& displayName) {
    return std::make_shared<X11DisplayServer>(displayName);
}

} // namespace kestrion
