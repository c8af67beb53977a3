/*
 * Checks the evdev records that posted pen, mouse, scroll and key events turn into, using pipes
 * where the poster expects device descriptors. A test aims or posts, then drains the pen or
 * pointer pipe and compares the records in order, including the SYN_REPORT that closes each frame.
 * The fake desktop decides whether a device can be mapped to an area, which changes how points are
 * scaled. The last test uses the real uinput device where it is available.
 */
#include "platform/events/UinputEventPoster.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <map>

namespace kestrion {
namespace {

using namespace EventCodes;

class FakeDesktop final : public DesktopProbe {
public:
    DisplayRect root{0, 0, 4000, 2000};
    // While this is false, mapDevice refuses, as a desktop would that has not noticed the new
    // devices yet.
    bool known = false;
    std::map<std::string, std::array<float, 9>> matrices;
    DisplayRect desktop() override { return root; }
    std::optional<DisplayPoint> pointerLocation() override { return DisplayPoint{1, 2}; }
    bool mapDevice(const std::string& name, const std::array<float, 9>& matrix) override {
        if (!known) return false;
        matrices[name] = matrix;
        return true;
    }
};

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // Non-blocking matters at both ends: drain stops when the pipe is empty, and a write to a
        // full pipe fails instead of hanging.
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        // The read end alone is closed here, because the write descriptor is handed to the poster.
        if (read >= 0) ::close(read);
    }
    std::vector<EvdevEvent> drain() const {
        std::vector<EvdevEvent> out;
        input_event e{};
        while (::read(read, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) out.push_back({e.type, e.code, e.value});
        return out;
    }
};

class UinputEventPosterTest : public ::testing::Test {
protected:
    Pipe pen, pointer;
    // The poster takes ownership of this object, and the plain pointer lets tests adjust it
    // afterwards. Members are initialised in declaration order, so the pipes and the desktop must
    // stay above the poster.
    FakeDesktop* desktop = new FakeDesktop;
    UinputEventPoster poster{pen.write, pointer.write, std::unique_ptr<DesktopProbe>(desktop)};
};

TEST_F(UinputEventPosterTest, PenFramesCarryPressureTiltAndProximity) {
    ASSERT_GE(pen.read, 0);
    // The desktop does not know the devices yet: the axes span all of it.
    poster.aimAt({2000, 0, 2000, 1000});
    EXPECT_EQ(poster.area(), (DisplayRect{0, 0, 4000, 2000}));
    ASSERT_TRUE(poster.post(PostedProximity{{1000, 500}, true}));
    // Three quarters of the 0 to 32767 axis is 24575. Half pressure gives 2048, and the tilts
    // behave as sines: 1 becomes 90 degrees and -0.5 becomes -30.
    PostedTabletPoint down{leftMouseDown, {3000, 1500}, 0.5, 1, -0.5};
    ASSERT_TRUE(poster.post(down));
    PostedTabletPoint up{leftMouseUp, {4000, 2000}, 0, 0, 0};
    ASSERT_TRUE(poster.post(up));
    ASSERT_TRUE(poster.post(PostedProximity{{4000, 2000}, false}));
    // Leaving proximity lifts the pen in the same frame: pressure and touch go to zero before the
    // tool itself is withdrawn.
    std::vector<EvdevEvent> expected{
        {EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 8192},     {EV_ABS, ABS_Y, 8192},        {EV_SYN, SYN_REPORT, 0},
        {EV_ABS, ABS_X, 24575},    {EV_ABS, ABS_Y, 24575},    {EV_ABS, ABS_PRESSURE, 2048}, {EV_ABS, ABS_TILT_X, 90},
        {EV_ABS, ABS_TILT_Y, -30}, {EV_KEY, BTN_TOUCH, 1},    {EV_SYN, SYN_REPORT, 0},      {EV_ABS, ABS_X, 32767},
        {EV_ABS, ABS_Y, 32767},    {EV_ABS, ABS_PRESSURE, 0}, {EV_ABS, ABS_TILT_X, 0},      {EV_ABS, ABS_TILT_Y, 0},
        {EV_KEY, BTN_TOUCH, 0},    {EV_SYN, SYN_REPORT, 0},   {EV_ABS, ABS_PRESSURE, 0},    {EV_KEY, BTN_TOUCH, 0},
        {EV_KEY, BTN_TOOL_PEN, 0}, {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(pen.drain(), expected);
    EXPECT_TRUE(pointer.drain().empty());
}

TEST_F(UinputEventPosterTest, APointWithoutProximityBringsThePenNearFirst) {
    ASSERT_TRUE(poster.post(PostedTabletPoint{mouseMoved, {0, 0}, 0, 0, 0}));
    auto events = pen.drain();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (EvdevEvent{EV_KEY, BTN_TOOL_PEN, 1}));
    // The pen is already near, so the second point must not announce it again.
    ASSERT_TRUE(poster.post(PostedTabletPoint{mouseMoved, {0, 0}, 0, 0, 0}));
    EXPECT_NE(pen.drain().front(), (EvdevEvent{EV_KEY, BTN_TOOL_PEN, 1}));
}

TEST_F(UinputEventPosterTest, AxesSpanTheTargetOnceTheDesktopMapsTheDevices) {
    desktop->known = true;
    DisplayRect target{2000, 1000, 1000, 500};
    poster.aimAt(target);
    EXPECT_EQ(poster.area(), target);
    // The matrix maps the full axis onto the target as fractions of the desktop: width 1000 of
    // 4000 is 0.25 and left 2000 of 4000 is 0.5, and the height and top give the same values.
    std::array<float, 9> matrix{0.25f, 0, 0.5f, 0, 0.25f, 0.5f, 0, 0, 1};
    EXPECT_EQ(desktop->matrices.at(UinputEventPoster::penName), matrix);
    EXPECT_EQ(desktop->matrices.at(UinputEventPoster::pointerName), matrix);
    // Relative to the target, x is 500 of 1000, half the axis, which rounds to 16384. The position
    // goes out in a frame of its own before the button changes.
    ASSERT_TRUE(poster.post(PostedMouse{leftMouseDown, leftButton, {2500, 1250}, 1}));
    ASSERT_TRUE(poster.post(PostedMouse{rightMouseUp, rightButton, {1000, 1750}, 1})); // outside: clamped
    std::vector<EvdevEvent> expected{
        {EV_ABS, ABS_X, 16384},  {EV_ABS, ABS_Y, 16384},  {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_LEFT, 1},
        {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 0},      {EV_ABS, ABS_Y, 32767},  {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, BTN_RIGHT, 0},  {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(pointer.drain(), expected);
}

TEST_F(UinputEventPosterTest, ScrollUsesHighResolutionWheelsAndWholeNotches) {
    // A notch is 120 units, and 50 scroll units make one, so 30 gives 72. The second 30 brings the
    // total to 144, which yields one notch and leaves 24. The horizontal sign is reversed: -50
    // becomes +120.
    ASSERT_TRUE(poster.post(PostedScroll{{0, 0}, 30, 0}));   // 72 units, no notch yet
    ASSERT_TRUE(poster.post(PostedScroll{{0, 0}, 30, -50})); // 144: one notch; right 120: one notch
    EXPECT_FALSE(poster.post(PostedScroll{{0, 0}, 0, 0}));   // nothing to write
    ASSERT_TRUE(poster.post(PostedScroll{{0, 0}, -10, 0}));  // reversing drops the rest
    std::vector<EvdevEvent> expected{
        {EV_REL, REL_WHEEL_HI_RES, 72}, {EV_SYN, SYN_REPORT, 0},          {EV_REL, REL_WHEEL_HI_RES, 72},
        {EV_REL, REL_WHEEL, 1},         {EV_REL, REL_HWHEEL_HI_RES, 120}, {EV_REL, REL_HWHEEL, 1},
        {EV_SYN, SYN_REPORT, 0},        {EV_REL, REL_WHEEL_HI_RES, -24},  {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(pointer.drain(), expected);
}

TEST_F(UinputEventPosterTest, TheTenKeysHaveEvdevCodes) {
    const std::pair<std::uint16_t, std::uint16_t> keys[] = {
        {escapeKey, KEY_ESC},       {tabKey, KEY_TAB},         {commandKey, KEY_LEFTMETA}, {optionKey, KEY_LEFTALT},
        {controlKey, KEY_LEFTCTRL}, {shiftKey, KEY_LEFTSHIFT}, {leftArrowKey, KEY_LEFT},   {upArrowKey, KEY_UP},
        {downArrowKey, KEY_DOWN},   {rightArrowKey, KEY_RIGHT}};
    for (const auto& [virtualKey, code] : keys) {
        ASSERT_TRUE(poster.post(PostedKey{virtualKey, true, 0}));
        ASSERT_TRUE(poster.post(PostedKey{virtualKey, false, 0}));
        EXPECT_EQ(pointer.drain(),
                  (std::vector<EvdevEvent>{
                      {EV_KEY, code, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, code, 0}, {EV_SYN, SYN_REPORT, 0}}));
    }
    // Key 0 is not among the ten, so the post fails and no partial frame is written.
    EXPECT_FALSE(poster.post(PostedKey{0, true, 0}));
    EXPECT_TRUE(pointer.drain().empty());
}

TEST_F(UinputEventPosterTest, AFullDeviceQueueFailsInsteadOfBlocking) {
    // Fill the pipe; a non-blocking write then refuses.
    std::vector<char> block(1 << 16, 0);
    // A large write may be accepted in part, so the loop goes on until not even one more byte is
    // taken.
    while (::write(pointer.write, block.data(), block.size()) > 0) {
    }
    EXPECT_FALSE(poster.post(PostedKey{escapeKey, true, 0}));
}

TEST(UinputDevice, NeedsAWritableUinput) {
    if (!UinputEventPoster::available()) GTEST_SKIP() << "/dev/uinput is absent or not writable on this machine";
    class NullDesktop final : public DesktopProbe {
        DisplayRect desktop() override { return {0, 0, 100, 100}; }
        std::optional<DisplayPoint> pointerLocation() override { return std::nullopt; }
        bool mapDevice(const std::string&, const std::array<float, 9>&) override { return false; }
    };
    auto poster = UinputEventPoster::create(std::make_unique<NullDesktop>());
    ASSERT_TRUE(poster);
    EXPECT_TRUE(poster->post(PostedKey{escapeKey, true, 0}));
    // The press went to a real device, so the release follows to avoid leaving the key held down.
    EXPECT_TRUE(poster->post(PostedKey{escapeKey, false, 0}));
}

} // namespace
} // namespace kestrion
