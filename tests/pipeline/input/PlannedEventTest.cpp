#include "Kestrion/pipeline/PlannedEvent.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

namespace kestrion {
namespace {

using namespace EventCodes;
using Mouse = PlannedEvent::Mouse;
using Tablet = PlannedEvent::Tablet;
using Proximity = PlannedEvent::Proximity;
using Scroll = PlannedEvent::Scroll;
using Key = PlannedEvent::Key;

struct Described {
    PlannedEvent event;
    const char* text;
};

const Described described[] = {
    {{Mouse{leftMouseDown, leftButton, 2}, {812.5, 440.49}}, "(2 clics) souris appui en (813, 440)"},
    {{Mouse{leftMouseDown, leftButton, 1}, {812.5, 440.49}}, "souris appui en (813, 440)"},
    {{Mouse{mouseMoved, leftButton, 0}, {-0.5, -2.5}}, "souris déplacement en (-1, -3)"},
    {{Mouse{leftMouseUp, leftButton, 3}, {0.49, 0}}, "(3 clics) souris relâché en (0, 0)"},
    {{Mouse{rightMouseDown, rightButton, 1}, {1, 2}}, "souris appui droit en (1, 2)"},
    {{Mouse{rightMouseUp, rightButton, 1}, {1, 2}}, "souris relâché droit en (1, 2)"},
    {{Mouse{leftMouseDragged, leftButton, 1}, {1, 2}}, "souris glissé en (1, 2)"},
    {{Tablet{leftMouseDragged, 0.4567, -0.125, 0.999, 1}, {100.4, 7.5}},
     "stylet glissé en (100, 8), pression 0.457, inclinaison (-0.12, 1.00)"},
    {{Tablet{leftMouseDown, 1.7, -3, 0, 2}, {0, 0}},
     "stylet appui en (0, 0), pression 1.700, inclinaison (-3.00, 0.00)"},
    {{Tablet{mouseMoved, 0, -0.001, 0.005, 0}, {0, 0}},
     "stylet déplacement en (0, 0), pression 0.000, inclinaison (-0.00, 0.01)"},
    {{Proximity{true}, {10, 20}}, "stylet entre en (10, 20)"},
    {{Proximity{false}, {10, 20}}, "stylet sort en (10, 20)"},
    {{Scroll{12, -30}, {5.5, 6}}, "défilement (12, -30) pixels en (6, 6)"},
    {{Key{56, "shift", true, shiftFlag}, {1, 1}}, "touche shift enfoncée, modificateurs tenus : shift"},
    {{Key{56, "shift", false, 0}, {1, 1}}, "touche shift relâchée"},
    {{Key{53, "escape", false, commandFlag | shiftFlag}, {}},
     "touche escape relâchée, modificateurs tenus : command shift"},
    {{Key{123, "left", true, shiftFlag | controlFlag | optionFlag | commandFlag | 0x1}, {}},
     "touche left enfoncée, modificateurs tenus : command option control shift"},
    {{Key{48, "tab", true, 0x10}, {}}, "touche tab enfoncée"},
};

TEST(PlannedEventText, DescriptionsAreExact) {
    for (const auto& d : described) EXPECT_EQ(d.event.description(), d.text);
}

TEST(PlannedEventText, DescriptionsIgnoreAFrenchNumericLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not installed (package locales-all)";
    std::locale::global(std::locale("fr_FR.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    for (const auto& d : described) EXPECT_EQ(d.event.description(), d.text);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_STREQ(probe, "0,5"); // the locale really was in force
}

TEST(PlannedEventText, TypeWords) {
    const std::pair<std::uint32_t, const char*> words[] = {
        {1, "appui"},         {2, "relâché"},     {3, "appui droit"},
        {4, "relâché droit"}, {5, "déplacement"}, {6, "glissé"},
        {0, "type 0"},        {22, "type 22"},    {4294967295u, "type 4294967295"}};
    for (const auto& [type, word] : words) EXPECT_EQ(PlannedEvent::typeText(type), word);
}

// Posting limits pressure to 0..1 and tilt to -1..1, but the event keeps its raw values: the
// description still says 1.700 and -3.00 after makeEvent.
TEST(PlannedEventPosting, TabletValuesAreLimitedWhenPosted) {
    PlannedEvent e{Tablet{leftMouseDown, 1.7, -3, 0.25, 2}, {4, 5}};
    auto posted = std::get<PostedTabletPoint>(e.makeEvent());
    EXPECT_EQ(posted.pressure, 1);
    EXPECT_EQ(posted.tiltX, -1);
    EXPECT_EQ(posted.tiltY, 0.25);
    EXPECT_EQ(posted.clickState, 2);
    EXPECT_EQ(posted.deviceID, 20822);
    EXPECT_EQ(posted.location, (DisplayPoint{4, 5}));
    EXPECT_EQ(e.description(), "stylet appui en (4, 5), pression 1.700, inclinaison (-3.00, 0.25)");

    PlannedEvent low{Tablet{leftMouseDragged, -0.5, 2, -7, 1}, {}};
    auto limited = std::get<PostedTabletPoint>(low.makeEvent());
    EXPECT_EQ(limited.pressure, 0);
    EXPECT_EQ(limited.tiltX, 1);
    EXPECT_EQ(limited.tiltY, -1);
}

// PostedScroll takes the vertical amount first, so Scroll{12, -30} becomes -30, 12. A posted key
// keeps the code, the direction and the flags, but has no name or position.
TEST(PlannedEventPosting, KindsBecomeTheirEvents) {
    EXPECT_EQ(PlannedEvent({Scroll{12, -30}, {1, 2}}).makeEvent(), PostedEvent(PostedScroll{{1, 2}, -30, 12}));
    EXPECT_EQ(PlannedEvent({Mouse{rightMouseDown, rightButton, 1}, {1, 2}}).makeEvent(),
              PostedEvent(PostedMouse{rightMouseDown, rightButton, {1, 2}, 1}));
    auto proximity = std::get<PostedProximity>(PlannedEvent({Proximity{true}, {3, 4}}).makeEvent());
    EXPECT_TRUE(proximity.entering);
    EXPECT_EQ(proximity.deviceID, 20822);
    EXPECT_EQ(proximity.capabilityMask, 1415);
    EXPECT_EQ(proximity.pointerType, 1);
    EXPECT_EQ(PlannedEvent({Key{56, "shift", true, shiftFlag}, {}}).makeEvent(),
              PostedEvent(PostedKey{56, true, shiftFlag}));
}

} // namespace
} // namespace kestrion
