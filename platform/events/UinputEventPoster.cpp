/*
 * Turns posted events into evdev frames and writes them to two virtual devices made through
 * uinput. Tablet points and proximity go to the pen; mouse, scroll and key events go to the
 * pointer. An event is first translated into a list that ends in a sync report, then written in
 * one go; an empty list counts as a failed post. Absolute positions are fractions of the current
 * area, so aimAt must keep that area in step with the matrix the X server applies to the devices.
 * Proximity and scroll remainders carry over from one event to the next.
 */
#include "platform/events/UinputEventPoster.h"

#include "platform/events/XDisplayHandle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace kestrion {

namespace {

using namespace EventCodes;

constexpr const char* uinputPath = "/dev/uinput";

// Maps 0...1 onto 0...max, rounding halves up: 0.5 of 32767 gives 16384. Values out of range stick
// to the nearer end, and NaN or infinity becomes 0 because lround has no defined result for them.
std::int32_t scaled(double fraction, std::int32_t max) {
    if (!std::isfinite(fraction)) return 0;
    return static_cast<std::int32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * max));
}

std::int32_t tiltDegrees(double tilt) {
    // tilt is the pencil axis' projection: the sine of its angle from upright.
    if (!std::isfinite(tilt)) return 0;
    // The clamp keeps asin from returning NaN when rounding pushes a tilt just past 1. A tilt of
    // 0.5 gives 30 degrees, and the result stays within the -90...90 declared for the tilt axes.
    double degrees = std::asin(std::clamp(tilt, -1.0, 1.0)) * 180.0 / M_PI;
    return static_cast<std::int32_t>(std::lround(degrees));
}

// Zero means that there is no such key; pointerEvents then returns an empty list and post()
// reports false.
std::uint16_t evdevKey(std::uint16_t virtualKey) {
    switch (virtualKey) {
    case escapeKey: return KEY_ESC;
    case tabKey: return KEY_TAB;
    case commandKey: return KEY_LEFTMETA;
    case optionKey: return KEY_LEFTALT;
    case controlKey: return KEY_LEFTCTRL;
    case shiftKey: return KEY_LEFTSHIFT;
    case leftArrowKey: return KEY_LEFT;
    case upArrowKey: return KEY_UP;
    case downArrowKey: return KEY_DOWN;
    case rightArrowKey: return KEY_RIGHT;
    default: return 0;
    }
}

// The keys declared to the kernel when the pointer is made. It ignores events for codes a device
// did not declare, so a key added to evdevKey must be added here too.
constexpr std::uint16_t keys[] = {KEY_ESC,       KEY_TAB,  KEY_LEFTMETA, KEY_LEFTALT, KEY_LEFTCTRL,
                                  KEY_LEFTSHIFT, KEY_LEFT, KEY_UP,       KEY_DOWN,    KEY_RIGHT};

// Closes a frame: readers apply everything since the previous report as one change.
EvdevEvent syn() { return {EV_SYN, SYN_REPORT, 0}; }

// UI_ABS_SETUP also enables the axis, so no separate UI_SET_ABSBIT call is needed.
bool absSetup(int fd, std::uint16_t code, std::int32_t min, std::int32_t max, std::int32_t resolution) {
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = min;
    abs.absinfo.maximum = max;
    abs.absinfo.resolution = resolution;
    return ioctl(fd, UI_ABS_SETUP, &abs) == 0;
}

// The last step in making a device: capabilities must be declared before UI_DEV_CREATE, which
// fixes them. The name is what mapDevice later searches for among the X devices.
bool finish(int fd, const char* name, std::uint16_t product) {
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1d6b; // Linux Foundation: virtual devices
    setup.id.product = product;
    // Copying one byte less than the field holds leaves the zero from the initializer as
    // terminator.
    std::strncpy(setup.name, name, UINPUT_MAX_NAME_SIZE - 1);
    return ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
}

// Returns a descriptor the caller owns, or -1. The chain stops at the first refused ioctl; since
// creation is its last link, a failure leaves no device behind and closing the descriptor is
// enough.
int makePen() {
    int fd = ::open(uinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 &&
              ioctl(fd, UI_SET_KEYBIT, BTN_TOOL_PEN) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
              ioctl(fd, UI_SET_KEYBIT, BTN_STYLUS) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0 &&
              absSetup(fd, ABS_X, 0, UinputEventPoster::absMax, 0) &&
              absSetup(fd, ABS_Y, 0, UinputEventPoster::absMax, 0) &&
              absSetup(fd, ABS_PRESSURE, 0, UinputEventPoster::pressureMax, 0) &&
              absSetup(fd, ABS_TILT_X, -UinputEventPoster::tiltMaxDegrees, UinputEventPoster::tiltMaxDegrees, 57) &&
              absSetup(fd, ABS_TILT_Y, -UinputEventPoster::tiltMaxDegrees, UinputEventPoster::tiltMaxDegrees, 57) &&
              finish(fd, UinputEventPoster::penName, 0x0001);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int makePointer() {
    int fd = ::open(uinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_REL) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
              ioctl(fd, UI_SET_KEYBIT, BTN_RIGHT) == 0 && ioctl(fd, UI_SET_RELBIT, REL_WHEEL) == 0 &&
              ioctl(fd, UI_SET_RELBIT, REL_HWHEEL) == 0 && ioctl(fd, UI_SET_RELBIT, REL_WHEEL_HI_RES) == 0 &&
              ioctl(fd, UI_SET_RELBIT, REL_HWHEEL_HI_RES) == 0 &&
              absSetup(fd, ABS_X, 0, UinputEventPoster::absMax, 0) &&
              absSetup(fd, ABS_Y, 0, UinputEventPoster::absMax, 0);
    // Once a step has failed, the short circuit skips the remaining ioctls, including the creation
    // below.
    for (std::uint16_t key : keys) ok = ok && ioctl(fd, UI_SET_KEYBIT, key) == 0;
    ok = ok && finish(fd, UinputEventPoster::pointerName, 0x0002);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Answers from a live X connection that it owns. makeXDesktopProbe builds it only with an open
// display, so the methods do not check for null.
class XDesktopProbe final : public DesktopProbe {
public:
    explicit XDesktopProbe(XDisplayHandle display) : display_(std::move(display)) {}

    // Asks the server on each call, so a changed screen size shows up at the next aimAt. On
    // failure the empty rectangle leads to an identity matrix and to axis values of 0.
    DisplayRect desktop() override {
        Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_.get(), DefaultRootWindow(display_.get()), &root, &x, &y, &width, &height, &border,
                          &depth))
            return {};
        return DisplayRect{0, 0, static_cast<double>(width), static_cast<double>(height)};
    }

    std::optional<DisplayPoint> pointerLocation() override {
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        // False here means that the pointer is on another X screen, so the coordinates would not
        // be relative to this root.
        if (!XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &rootReturn, &child, &rootX, &rootY,
                           &winX, &winY, &mask))
            return std::nullopt;
        return DisplayPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
    }

    bool mapDevice(const std::string& deviceName, const std::array<float, 9>& matrix) override {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(display_.get(), "XInputExtension", &opcode, &event, &error)) return false;
        // True asks for existing atoms only: if nothing has registered this property name, no
        // driver offers it and there is nothing to set.
        Atom property = XInternAtom(display_.get(), "Coordinate Transformation Matrix", True);
        Atom floatAtom = XInternAtom(display_.get(), "FLOAT", True);
        if (property == None || floatAtom == None) return false;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllDevices, &count);
        if (!devices) return false;
        bool found = false;
        // Long is what Xlib expects for format 32, even for floats.
        long data[9];
        for (int i = 0; i < 9; ++i) {
            // The property carries the raw bits of each float: 1.0 must travel as 0x3F800000,
            // while a plain assignment to long would send the integer 1.
            float f = matrix[i];
            std::int32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            data[i] = bits;
        }
        // A device can vanish between the query and the change, and Xlib's default handler would
        // end the process on the resulting error.
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (int i = 0; i < count; ++i) {
            // Matches only slave pointers attached to a master. There is no break after a match,
            // so several entries of the same name all get the matrix.
            if (devices[i].use != XISlavePointer || !devices[i].name || deviceName != devices[i].name) continue;
            XIChangeProperty(display_.get(), devices[i].deviceid, property, floatAtom, 32, PropModeReplace,
                             reinterpret_cast<unsigned char*>(data), 9);
            found = true;
        }
        // Requests are buffered and their errors arrive later; waiting for the server here makes
        // them reach the silent handler before the process-wide previous one is put back.
        XSync(display_.get(), False);
        XSetErrorHandler(previous);
        XIFreeDeviceInfo(devices);
        return found;
    }

private:
    XDisplayHandle display_;
};

} // namespace

std::unique_ptr<DesktopProbe> makeXDesktopProbe(const std::string& displayName) {
    XDisplayHandle display = openXDisplay(displayName);
    if (!display) return nullptr;
    return std::make_unique<XDesktopProbe>(std::move(display));
}

// Tests permission only; create() can still fail when the kernel refuses a device.
bool UinputEventPoster::available() { return ::access(uinputPath, W_OK) == 0; }

// A null probe is accepted and gives null, so the result of makeXDesktopProbe can be passed in
// directly.
std::unique_ptr<UinputEventPoster> UinputEventPoster::create(std::unique_ptr<DesktopProbe> probe) {
    if (!probe) return nullptr;
    int pen = makePen();
    if (pen < 0) return nullptr;
    int pointer = makePointer();
    if (pointer < 0) {
        // The pen already exists at this point, unlike in the failure paths of makePen, so it is
        // destroyed before its descriptor is closed.
        ioctl(pen, UI_DEV_DESTROY);
        ::close(pen);
        return nullptr;
    }
    auto poster = std::make_unique<UinputEventPoster>(pen, pointer, std::move(probe));
    // Set only here, so descriptors given straight to the constructor, such as pipes, are closed
    // without a uinput ioctl.
    poster->pen_.created = poster->pointer_.created = true;
    return poster;
}

UinputEventPoster::UinputEventPoster(int penFD, int pointerFD, std::unique_ptr<DesktopProbe> probe)
    : probe_(std::move(probe)) {
    pen_.fd = penFD;
    pointer_.fd = pointerFD;
    // Before the first aimAt the axes span the whole desktop. Without a probe the area is empty
    // and every position becomes 0.
    desktop_ = probe_ ? probe_->desktop() : DisplayRect{};
    area_ = desktop_;
}

UinputEventPoster::~UinputEventPoster() {
    for (Device* d : {&pen_, &pointer_}) {
        if (d->fd < 0) continue;
        if (d->created) ioctl(d->fd, UI_DEV_DESTROY);
        ::close(d->fd);
    }
}

// A row-major 3x3 matrix from device fractions to desktop fractions. For a 1920x1080 area at x
// 1920 on a 3840x1080 desktop, the first row is 0.5, 0, 0.5: the middle of the axis lands at 0.5 *
// 0.5 + 0.5 = 0.75, which is x 2880. An empty desktop gives the identity, avoiding a division by
// zero.
std::array<float, 9> UinputEventPoster::transformationMatrix(const DisplayRect& area, const DisplayRect& desktop) {
    if (desktop.isEmpty()) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double w = desktop.width, h = desktop.height;
    return {static_cast<float>(area.width / w),
            0,
            static_cast<float>((area.minX() - desktop.minX()) / w),
            0,
            static_cast<float>(area.height / h),
            static_cast<float>((area.minY() - desktop.minY()) / h),
            0,
            0,
            1};
}

void UinputEventPoster::aimAt(const DisplayRect& target) {
    if (!probe_) return;
    DisplayRect desktop = probe_->desktop();
    // Skips the X round trips of mapping only if the last one succeeded. While the devices are
    // still unmapped each call tries again, and a resized desktop forces a new matrix because the
    // matrix is relative to its size.
    if (mapped_ && target_ == target && desktop == desktop_) return;
    desktop_ = desktop;
    target_ = target;
    auto matrix = transformationMatrix(target, desktop);
    // Both devices must follow, or one of them would land elsewhere.
    bool penMapped = probe_->mapDevice(penName, matrix);
    // A call of its own rather than part of one && expression, so the pointer is tried even when
    // the pen is not found.
    bool pointerMapped = probe_->mapDevice(pointerName, matrix);
    mapped_ = penMapped && pointerMapped;
    // Until the desktop knows the devices, an absolute device spans every monitor.
    area_ = mapped_ ? target : desktop;
}

std::optional<DisplayPoint> UinputEventPoster::pointerLocation() {
    return probe_ ? probe_->pointerLocation() : std::nullopt;
}

// With an area starting at x 1920 and 1920 wide, x 2880 is halfway and gives 16384. Points outside
// the area land on its edge; absY does the same vertically.
std::int32_t UinputEventPoster::absX(double x) const {
    if (area_.isEmpty()) return 0;
    return scaled((x - area_.minX()) / area_.width, absMax);
}

std::int32_t UinputEventPoster::absY(double y) const {
    if (area_.isEmpty()) return 0;
    return scaled((y - area_.minY()) / area_.height, absMax);
}

// Adds no sync report, so the caller can put more changes into the same frame.
void UinputEventPoster::position(std::vector<EvdevEvent>& out, DisplayPoint p) const {
    out.push_back({EV_ABS, ABS_X, absX(p.x)});
    out.push_back({EV_ABS, ABS_Y, absY(p.y)});
}

// Updates the proximity state while building the list, so call it once for each event that is
// really sent. Events of other kinds give an empty list.
std::vector<EvdevEvent> UinputEventPoster::penEvents(const PostedEvent& event) {
    std::vector<EvdevEvent> out;
    if (const auto* t = std::get_if<PostedTabletPoint>(&event)) {
        if (!penNear_) {
            // A point without a tool in proximity would be dropped by the desktop.
            penNear_ = true;
            out.push_back({EV_KEY, BTN_TOOL_PEN, 1});
        }
        position(out, t->location);
        out.push_back({EV_ABS, ABS_PRESSURE, scaled(t->pressure, pressureMax)});
        out.push_back({EV_ABS, ABS_TILT_X, tiltDegrees(t->tiltX)});
        out.push_back({EV_ABS, ABS_TILT_Y, tiltDegrees(t->tiltY)});
        // Touch changes only on down and up; a move or drag leaves the tip as it was.
        if (t->type == leftMouseDown) out.push_back({EV_KEY, BTN_TOUCH, 1});
        if (t->type == leftMouseUp) out.push_back({EV_KEY, BTN_TOUCH, 0});
        out.push_back(syn());
    } else if (const auto* p = std::get_if<PostedProximity>(&event)) {
        if (p->entering) {
            penNear_ = true;
            out.push_back({EV_KEY, BTN_TOOL_PEN, 1});
            position(out, p->location);
        } else {
            penNear_ = false;
            // Pressure and touch are released before the tool leaves, so a stroke still in
            // progress ends instead of hanging.
            out.push_back({EV_ABS, ABS_PRESSURE, 0});
            out.push_back({EV_KEY, BTN_TOUCH, 0});
            out.push_back({EV_KEY, BTN_TOOL_PEN, 0});
        }
        out.push_back(syn());
    }
    return out;
}

std::vector<EvdevEvent> UinputEventPoster::pointerEvents(const PostedEvent& event) {
    std::vector<EvdevEvent> out;
    if (const auto* m = std::get_if<PostedMouse>(&event)) {
        // The position gets a frame of its own, so the pointer has arrived before a button
        // changes. Moves and drags end with that frame.
        position(out, m->location);
        out.push_back(syn());
        // The button field alone chooses left or right; the type only tells press from release.
        std::uint16_t button = m->button == rightButton ? BTN_RIGHT : BTN_LEFT;
        switch (m->type) {
        case leftMouseDown:
        case rightMouseDown:
            out.push_back({EV_KEY, button, 1});
            out.push_back(syn());
            break;
        case leftMouseUp:
        case rightMouseUp:
            out.push_back({EV_KEY, button, 0});
            out.push_back(syn());
            break;
        default: break;
        }
    } else if (const auto* s = std::get_if<PostedScroll>(&event)) {
        // Pixels to high-resolution units; evdev's horizontal wheel grows to the
        // right, a positive wheel 2 scrolls left.
        std::int64_t v = static_cast<std::int64_t>(s->wheel1) * hiResPerNotch / pixelsPerNotch;
        // Widening comes before the negation and the product, so even INT32_MIN cannot overflow. A
        // wheel 2 of 50 gives -120, one notch to the left.
        std::int64_t h = -static_cast<std::int64_t>(s->wheel2) * hiResPerNotch / pixelsPerNotch;
        auto clamp32 = [](std::int64_t x) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
        };
        if (v != 0) {
            // Fine units go out at once, and whole notches follow for readers that know only the
            // older wheel. Scrolling 25 pixels sends 60 units and no notch; another 25 sends 60
            // more and completes one notch.
            out.push_back({EV_REL, REL_WHEEL_HI_RES, clamp32(v)});
            if (std::int64_t notches = vertical_.add(v)) out.push_back({EV_REL, REL_WHEEL, clamp32(notches)});
        }
        if (h != 0) {
            out.push_back({EV_REL, REL_HWHEEL_HI_RES, clamp32(h)});
            if (std::int64_t notches = horizontal_.add(h)) out.push_back({EV_REL, REL_HWHEEL, clamp32(notches)});
        }
        // A scroll of zero on both axes stays empty instead of sending a bare sync report, and
        // post() then returns false.
        if (!out.empty()) out.push_back(syn());
    } else if (const auto* k = std::get_if<PostedKey>(&event)) {
        std::uint16_t code = evdevKey(k->virtualKey);
        if (code == 0) return {};
        out.push_back({EV_KEY, code, k->down ? 1 : 0});
        out.push_back(syn());
    }
    return out;
}

bool UinputEventPoster::write(const Device& device, const std::vector<EvdevEvent>& events) {
    if (device.fd < 0 || events.empty()) return false;
    std::vector<input_event> raw(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The time stays zero, as the kernel stamps the events itself.
        raw[i] = input_event{};
        raw[i].type = events[i].type;
        raw[i].code = events[i].code;
        raw[i].value = events[i].value;
    }
    const char* bytes = reinterpret_cast<const char*>(raw.data());
    std::size_t left = raw.size() * sizeof(input_event);
    // A short write resumes where it stopped, and an interrupted one is repeated.
    while (left > 0) {
        ssize_t n = ::write(device.fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // a full queue drops the rest rather than block the engine
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool UinputEventPoster::post(const PostedEvent& event) {
    if (std::holds_alternative<PostedTabletPoint>(event) || std::holds_alternative<PostedProximity>(event))
        return write(pen_, penEvents(event));
    return write(pointer_, pointerEvents(event));
}

} // namespace kestrion
