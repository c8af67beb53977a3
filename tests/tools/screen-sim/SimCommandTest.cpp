// The simulated screen's command language and command line.
#include "tools/screen-sim/SimCommand.h"
#include "tools/screen-sim/SimOptions.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrion::sim {
namespace {

using namespace std::chrono_literals;

// A bare number counts as seconds, so "3" is 3000 ms. "nans" is "nan" with the unit s, and "1e13"
// is a number that a floating-point reader would take; both must be refused.
TEST(Durations, ReadsSecondsAndMillisecondsOnly) {
    struct Case {
        const char* text;
        std::optional<std::chrono::milliseconds> value;
    } cases[] = {{"2s", 2000ms},     {"1.5s", 1500ms},       {"500ms", 500ms},      {"3", 3000ms},
                 {"0s", 0ms},        {"-1s", std::nullopt},  {"s", std::nullopt},   {"2m", std::nullopt},
                 {"", std::nullopt}, {"nans", std::nullopt}, {"1e13", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.value) << c.text;
}

// Parses a line that is expected to be valid. On failure it marks the test as failed and returns a
// default Command, so the remaining checks still run.
Command parsed(const std::string& line) {
    auto result = parseCommand(splitWords(line));
    auto* c = std::get_if<Command>(&result);
    EXPECT_TRUE(c) << line;
    return c ? *c : Command{};
}

TEST(Commands, ReadTheirArguments) {
    auto touch = parsed("touch moved 0.25 0.75 3");
    EXPECT_EQ(touch.verb, Command::Verb::touch);
    EXPECT_EQ(touch.touchPhase, TouchPhase::moved);
    EXPECT_FLOAT_EQ(touch.x, 0.25f);
    EXPECT_FLOAT_EQ(touch.y, 0.75f);
    EXPECT_EQ(touch.finger, 3);

    // The position comes first and then the movement, which may be negative.
    auto scroll = parsed("scroll changed 0.5 0.5 -0.1 0.2");
    EXPECT_EQ(scroll.scrollPhase, ScrollPhase::changed);
    EXPECT_FLOAT_EQ(scroll.dx, -0.1f);
    EXPECT_FLOAT_EQ(scroll.dy, 0.2f);

    // One request can carry mode, size, pixel dimensions and side together: "1280x800" splits into
    // width 1280 and height 800.
    auto request = parsed("request mirror larger 1280x800 left");
    EXPECT_EQ(request.request.mode, DisplayModeRequest::mirror);
    EXPECT_EQ(request.request.size, DisplaySize::larger);
    EXPECT_EQ(request.request.width, 1280);
    EXPECT_EQ(request.request.height, 800);
    EXPECT_EQ(request.request.side, DisplaySide::left);

    EXPECT_EQ(parsed("silent 5s").duration, 5000ms);
    EXPECT_EQ(parsed("bye busy").byeReason, ByeReason::busy);
    EXPECT_EQ(parsed("end failed").endReason, SessionEndReason::failed);
    EXPECT_FALSE(parsed("reports off").on);
    EXPECT_EQ(parsed("allow").verb, Command::Verb::allow);
    EXPECT_EQ(parsed("decline").verb, Command::Verb::decline);
    // A blank line is neither a command nor an error, and has a result of its own.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parseCommand(splitWords("   "))));
}

// A refusal is the string alternative of the result. The lines cover missing and surplus words,
// unknown names and bad numbers: finger 256 is one more than a byte holds, and "nan" is no
// position.
TEST(Commands, RefuseWhatTheyDoNotKnow) {
    for (const char* line : {"touch began 0.5", "touch sideways 0.5 0.5", "touch began 0.5 0.5 256", "tap nan 0.5",
                             "scroll began 0.5 0.5 1", "silent", "silent soon", "request 0x0", "request extend huge",
                             "end later", "bye 7", "reports maybe", "ping now", "allow all", "dance"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parseCommand(splitWords(line)))) << line;
    }
}

// The words after an --after duration form one command up to the next option. Here "silent 5s"
// ends at the second --after and "tap 0.5 0.5" ends at --no-reports, which gives two steps.
TEST(CommandLine, ScriptStepsEndAtTheNextOption) {
    auto parsed = parseOptions({"--cable-port", "0", "--after", "2s", "silent", "5s", "--after", "500ms", "tap", "0.5",
                                "0.5", "--no-reports"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    ASSERT_EQ(parsed.options->script.size(), 2u);
    EXPECT_EQ(parsed.options->script[0].after, 2000ms);
    EXPECT_EQ(parsed.options->script[0].command.verb, Command::Verb::silent);
    EXPECT_EQ(parsed.options->script[1].command.verb, Command::Verb::tap);
    EXPECT_FALSE(parsed.options->reports);
}

// A Wi-Fi port without a key waits for one offered on the cable; without a cable it has none to wait for.
TEST(CommandLine, WifiWithoutAKeyWaitsForTheCablesOffer) {
    auto waiting = parseOptions(
        {"--cable-port", "0", "--wifi-port", "38471", "--announce", "--last-picture", "/tmp/p.ppm"});
    ASSERT_TRUE(waiting.options) << waiting.error;
    // Success with an empty key is how the options say that the key is still to come.
    EXPECT_TRUE(waiting.options->key.empty());
    EXPECT_TRUE(waiting.options->announce);
    EXPECT_EQ(waiting.options->lastPicture, "/tmp/p.ppm");
    // The same Wi-Fi options without a cable port are refused.
    EXPECT_FALSE(parseOptions({"--wifi-port", "38471", "--announce"}).options);
    // The last option lacks its value.
    EXPECT_FALSE(parseOptions({"--cable-port", "0", "--last-picture"}).options);
}

// Port 0 is accepted elsewhere, so the cable cases fail for what follows it: announcing without
// Wi-Fi, a key of 4 digits instead of 64, a screen of zero width, an unknown mode or command, or a
// key file that is not there. Port 70000 is above the limit of 65535.
TEST(CommandLine, RefusesIncompleteSetUps) {
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{}},
                 {{"--wifi-port", "38471"}},
                 {{"--cable-port", "0", "--announce"}},
                 {{"--cable-port", "70000"}},
                 {{"--cable-port", "0", "--key", "abcd"}},
                 {{"--cable-port", "0", "--screen", "0x100"}},
                 {{"--cable-port", "0", "--mode", "sideways"}},
                 {{"--cable-port", "0", "--after", "2s", "dance"}},
                 {{"--cable-port", "0", "--key-file", "/nonexistent/key"}}};
    for (const auto& c : cases) {
        auto parsed = parseOptions(c.args);
        EXPECT_FALSE(parsed.options);
        // A refusal must also come with a message.
        EXPECT_FALSE(parsed.error.empty());
    }
}

// Two digits make one byte, so 64 digits give 32 bytes and "aa" gives 0xAA.
TEST(Keys, HexOrRawBytesOfExactlyThirtyTwo) {
    const std::string hex(64, 'a');
    ASSERT_TRUE(parseKeyHex(hex));
    EXPECT_EQ(parseKeyHex(hex)->size(), 32u);
    EXPECT_EQ((*parseKeyHex(hex))[0], 0xAA);
    // One newline at the end is allowed, as text files usually have one.
    EXPECT_TRUE(parseKeyHex(hex + "\n"));
    // Dropping two digits leaves 62, which is 31 bytes and one too few.
    EXPECT_FALSE(parseKeyHex(hex.substr(2)));
    // The length is right here, but "g" is not a hex digit.
    EXPECT_FALSE(parseKeyHex(std::string(63, 'a') + "g"));
}

} // namespace
} // namespace kestrion::sim
