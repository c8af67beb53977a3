// The screen shows this computer and drives it: host-run and screen-sim over the
// fake multiplexer daemon, under the test's own X server.
#include "e2e-desktop/support/DesktopSession.h"
#include "platform/events/UinputEventPoster.h"

#include <gtest/gtest.h>

#include <regex>

namespace kestrion::test {
namespace {

using Json = DesktopSession::Json;

// 1280 × 800 pixels at the standard size: a monitor of 640 × 400 root pixels.
const std::vector<std::string> requestArea{"--area", "1280x800", "--size", "standard"};
constexpr int pixelWidth = 1280, pixelHeight = 800;
constexpr int monitorWidth = 640, monitorHeight = 400;

std::vector<std::string> with(std::vector<std::string> list, std::initializer_list<std::string> more) {
    list.insert(list.end(), more);
    return list;
}

class ExtendedDisplay : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtendedDisplay, AppearsOnTheAskedSideStreamsDecodableVideoAndGoesAwayAtSessionEnd) {
    const std::string side = GetParam();
    DesktopSession session;
    std::string why;
    const auto outcome = session.start(with(requestArea, {"--side", side}), why);
    if (outcome == DesktopSession::Outcome::skipped) GTEST_SKIP() << why;
    ASSERT_EQ(outcome, DesktopSession::Outcome::started) << why;

    // The configuration comes first, for the requested size, with its three parameter sets.
    auto config = session.screenGot("videoConfig");
    ASSERT_TRUE(config) << session.transcript();
    EXPECT_EQ(config->second["codec"], 1);
    EXPECT_EQ(config->second["width"], pixelWidth);
    EXPECT_EQ(config->second["height"], pixelHeight);
    EXPECT_EQ(config->second["parameterSets"], 3);
    EXPECT_EQ(config->second["raw"], false);

    // Real HEVC pictures of the virtual monitor, decoded at that size; the first a key frame.
    // A still monitor sends nothing new: each picture after the first follows a drawing on it.
    std::size_t at = config->first;
    for (int i = 0; i < 30; ++i) {
        if (i > 0) {
            for (const auto& v : session.virtualMonitors())
                session.desktop().fill(v.x, v.y, v.width, v.height, 0x101010 * unsigned(i % 15));
        }
        auto frame = session.screenGot("videoFrame", at + 1);
        ASSERT_TRUE(frame) << "frame " << i << "\n" << session.transcript();
        if (i == 0) {
            EXPECT_EQ(frame->second["key"], true);
        }
        EXPECT_EQ(frame->second.value("decoded", ""), "1280x800") << frame->second.dump();
        EXPECT_FALSE(frame->second.contains("problems")) << frame->second.dump();
        EXPECT_FALSE(frame->second.contains("decodeError")) << frame->second.dump();
        at = frame->first;
    }

    // The screen is told the side once the monitor is placed there, and RandR shows it so.
    auto placed = session.screenLine(
        [&](const Json& j) { return j.value("type", "") == "hostStatus" && j.value("displaySide", "") == side; });
    ASSERT_TRUE(placed) << session.transcript();
    const auto virtuals = session.virtualMonitors();
    const auto main = session.mainMonitor();
    ASSERT_EQ(virtuals.size(), 1u) << session.transcript();
    ASSERT_TRUE(main);
    const MonitorSeen& v = virtuals.front();
    EXPECT_EQ(v.width, monitorWidth);
    EXPECT_EQ(v.height, monitorHeight);
    EXPECT_EQ(v.y, main->y) << "top-aligned with the main monitor";
    if (side == "left") {
        EXPECT_EQ(v.x + v.width, main->x) << "right edge on the main monitor's left edge";
    } else {
        EXPECT_EQ(v.x, main->x + main->width) << "left edge on the main monitor's right edge";
    }
    EXPECT_EQ(std::min(v.x, main->x), 0) << "the desktop still starts at the root's origin";

    // The screen's frame reports reach the host: its per-second line counts them.
    auto reports = session.host().waitForLine(
        [](const std::string& line) {
            static const std::regex counted(R"(mesure cable : .*, ([0-9]+) rapports)");
            std::smatch m;
            return std::regex_search(line, m, counted) && std::stoi(m[1]) > 0;
        },
        DesktopSession::patience);
    EXPECT_TRUE(reports) << session.transcript();

    // The screen ends the display: the monitor goes, the desktop is whole again, the link stays.
    const std::size_t hostBefore = session.host().lines().size();
    ASSERT_TRUE(session.screen().writeLine("end user"));
    auto removed = session.hostSaid("écran virtuel : retiré (fin de l'affichage)", hostBefore);
    ASSERT_TRUE(removed) << session.transcript();
    EXPECT_TRUE(session.virtualMonitors().empty());
    auto mainAfter = session.mainMonitor();
    ASSERT_TRUE(mainAfter);
    EXPECT_EQ(mainAfter->x, 0);
    EXPECT_EQ(mainAfter->y, 0);
    EXPECT_TRUE(session.hostSaid("monitor: state linked(cable)", hostBefore)) << session.transcript();

    // Nothing the host sent during the display was refused by the screen's checks.
    auto ended = session.screenLine(
        [](const Json& j) { return j.value("event", "") == "sent" && j.value("type", "") == "sessionEnd"; });
    ASSERT_TRUE(ended);
    const auto lines = session.screen().lines();
    for (std::size_t i = 0; i < ended->first; ++i) {
        Json j = Json::parse(lines[i], nullptr, false);
        if (j.is_discarded()) continue;
        EXPECT_FALSE(j.contains("problems") || j.contains("decodeError")) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, ExtendedDisplay, ::testing::Values("left", "right"),
                         [](const auto& info) { return info.param; });

TEST(DesktopInput, TouchAndScrollOfTheScreenReachAWindowOnTheVirtualMonitor) {
    if (UinputEventPoster::available())
        GTEST_SKIP() << "input would go through uinput, whose devices the test's X server does not pick up";
    DesktopSession session;
    std::string why;
    const auto outcome = session.start(with(requestArea, {"--side", "right"}), why);
    if (outcome == DesktopSession::Outcome::skipped) GTEST_SKIP() << why;
    ASSERT_EQ(outcome, DesktopSession::Outcome::started) << why;

    // Input counts once the configuration went out and the monitor stands on its side.
    ASSERT_TRUE(session.screenGot("videoFrame")) << session.transcript();
    ASSERT_TRUE(session.screenLine([](const Json& j) {
        return j.value("type", "") == "hostStatus" && j.value("displaySide", "") == "right";
    })) << session.transcript();
    const auto virtuals = session.virtualMonitors();
    ASSERT_EQ(virtuals.size(), 1u) << session.transcript();
    const MonitorSeen r = virtuals.front();
    ASSERT_GT(r.x, 0) << "beside the main monitor, so that the offset counts";
    ASSERT_TRUE(session.desktop().openWindow(r.x, r.y, r.width, r.height));

    // x = left + nx · width, y = top + ny · height (exact for these fractions).
    auto at = [&](double nx, double ny) {
        return std::pair<int, int>{r.x + int(nx * r.width), r.y + int(ny * r.height)};
    };
    using K = PointerEventSeen::Kind;
    auto motion = [&](double nx, double ny) {
        return PointerEventSeen{K::motion, 0, at(nx, ny).first, at(nx, ny).second};
    };
    auto press = [&](unsigned b, double nx, double ny) {
        return PointerEventSeen{K::press, b, at(nx, ny).first, at(nx, ny).second};
    };
    auto release = [&](unsigned b, double nx, double ny) {
        return PointerEventSeen{K::release, b, at(nx, ny).first, at(nx, ny).second};
    };
    // Wheel button b clicked n times where the scrolls point.
    auto wheel = [&](unsigned b, int n) {
        std::vector<PointerEventSeen> clicks;
        for (int i = 0; i < n; ++i) clicks.insert(clicks.end(), {press(b, 0.5, 0.25), release(b, 0.5, 0.25)});
        return clicks;
    };

    struct Step {
        std::string command;
        std::vector<PointerEventSeen> seen;
    };
    // Scroll deltas are fractions of the screen: 0.25 of 400 is 100 pixels (two
    // notches of 50), 0.125 of 640 is 80 (one notch, the rest dropped when the
    // direction turns).
    const std::vector<Step> steps{
        {"touch began 0.25 0.25", {motion(0.25, 0.25), press(1, 0.25, 0.25)}},
        {"touch moved 0.5 0.5", {motion(0.5, 0.5)}},
        {"touch ended 0.75 0.75", {motion(0.75, 0.75), release(1, 0.75, 0.75)}},
        {"scroll began 0.5 0.25 0 0", {motion(0.5, 0.25)}},
        {"scroll changed 0.5 0.25 0 0.25", wheel(4, 2)},
        {"scroll changed 0.5 0.25 0 -0.25", wheel(5, 2)},
        {"scroll changed 0.5 0.25 0.125 0", wheel(6, 1)},
        {"scroll changed 0.5 0.25 -0.125 0", wheel(7, 1)},
        {"scroll ended 0.5 0.25 0 0", {}},
    };
    const std::size_t screenBefore = session.screen().lines().size();
    std::vector<PointerEventSeen> expected;
    for (const auto& step : steps) {
        ASSERT_TRUE(session.screen().writeLine(step.command));
        expected.insert(expected.end(), step.seen.begin(), step.seen.end());
    }
    const auto seen = session.desktop().pointerEvents(expected.size(), DesktopSession::patience);
    std::string got;
    for (const auto& e : seen) got += describe(e) + "\n";
    ASSERT_GE(seen.size(), expected.size()) << got << session.transcript();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i], expected[i]) << "event " << i << ": wanted " << describe(expected[i]) << "\n" << got;

    // The host notices its pointer on the extended display and tells the screen.
    EXPECT_TRUE(session.screenLine(
        [](const Json& j) { return j.value("type", "") == "hostStatus" && j.value("pointer", false); }, screenBefore))
        << session.transcript();
}

} // namespace
} // namespace kestrion::test
