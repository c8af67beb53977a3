/*
 * Plays scripted events for one screen against a WifiSearch on a date moved by hand, and checks
 * how long the screen then rests. Each step reports its event at `now`, probes the rest just
 * before and exactly at its end, then moves `now` to that end. The doubling and the run of
 * refusals live in the search object, so every case builds a fresh one. Which screens need a cable
 * is read once, after the last step.
 */
#include "Kestrion/engine/WifiSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using Date = WifiSearch::Date;

enum class Event { busy, endedBeforeHello, keyRefused, answered };

struct Step {
    Event event;
    double rest; // seconds the screen rests after it; 0: it may be called at once
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> needingCable;
};

// Each step comes once the rest before it is over; the rest it gives holds to
// the millisecond before its end and not at its end.
TEST(WifiSearchRests, EachRestDoublesUpToThirtySecondsAndAnAnswerEndsThem) {
    const std::string id = "SCREEN-1";
    // Refusals and early ends share one doubling, but a third refusal in a row jumps to 30 instead
    // of 4. An early end in between breaks the run without resetting the doubling: 1, 2, 4, 8, 16.
    const Case cases[] = {
        {"busy", {{Event::busy, 5}, {Event::busy, 10}, {Event::busy, 20}, {Event::busy, 30}, {Event::busy, 30}}, {}},
        {"ended before the hello",
         {{Event::endedBeforeHello, 1},
          {Event::endedBeforeHello, 2},
          {Event::endedBeforeHello, 4},
          {Event::endedBeforeHello, 8},
          {Event::endedBeforeHello, 16},
          {Event::endedBeforeHello, 30},
          {Event::endedBeforeHello, 30}},
         {}},
        {"one doubling for both", {{Event::busy, 5}, {Event::endedBeforeHello, 10}, {Event::busy, 20}}, {}},
        {"an answer starts over", {{Event::busy, 5}, {Event::busy, 10}, {Event::answered, 0}, {Event::busy, 5}}, {}},
        {"the third refusal in a row", {{Event::keyRefused, 1}, {Event::keyRefused, 2}, {Event::keyRefused, 30}}, {id}},
        {"refusals not in a row",
         {{Event::keyRefused, 1},
          {Event::keyRefused, 2},
          {Event::endedBeforeHello, 4},
          {Event::keyRefused, 8},
          {Event::keyRefused, 16}},
         {}},
        {"an answer after the third",
         {{Event::keyRefused, 1}, {Event::keyRefused, 2}, {Event::keyRefused, 30}, {Event::answered, 0}},
         {}},
    };
    for (const Case& c : cases) {
        WifiSearch search;
        Date now = Date{} + 1000h;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.event) {
            // Only this call returns the rest it sets; the other events are checked through
            // resting() alone.
            case Event::busy: EXPECT_EQ(search.restBusy(id, now), step.rest) << c.name << ", step " << i; break;
            case Event::endedBeforeHello: search.endedBeforeHello(id, false, now); break;
            case Event::keyRefused: search.endedBeforeHello(id, true, now); break;
            case Event::answered: search.answered(id); break;
            }
            const auto rest = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(step.rest));
            // With a rest of 0 this probe would fall before the event itself and say nothing about
            // it.
            if (step.rest > 0) {
                EXPECT_TRUE(search.resting(id, now + rest - 1ms)) << c.name << ", step " << i;
            }
            EXPECT_FALSE(search.resting(id, now + rest)) << c.name << ", step " << i;
            EXPECT_FALSE(search.resting("SCREEN-2", now)) << "another screen never rests for this one";
            // Busy rests of 5, 10 and 20 put the events at 0, 5, 15 and 35 seconds.
            now += rest;
        }
        EXPECT_EQ(search.needingCable(), c.needingCable) << c.name;
    }
}

} // namespace
} // namespace kestrion
