// The host against the simulated screen behind the fake multiplexer daemon,
// every side a real process: handshake, display request, video, figures,
// input, silence and recovery, loss after the recovery window, quit.
#include "e2e/support/Cast.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace kestrion::e2e {
namespace {

bool isType(const Json& j, const char* type) { return text(j, "event") == "message" && text(j, "type") == type; }

// Brings a cable session up to the first decoded picture.
::testing::AssertionResult cableSession(Cast& cast, const std::string& encoder,
                                        std::vector<std::string> simExtra = {}) {
    if (!cast.startMux()) return ::testing::AssertionFailure() << cast.diagnostics();
    std::vector<std::string> simArgs{"--cable-port", "0", "--area", "640x400"};
    simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
    auto port = cast.startSim(simArgs);
    if (!port || !cast.plugScreen(*port))
        return ::testing::AssertionFailure() << "no screen on the cable\n" << cast.diagnostics();
    if (!cast.startHost({"--usbmuxd", cast.muxSocket(), "--source", "pattern", "--encoder", encoder, "--fps", "20"}))
        return ::testing::AssertionFailure() << cast.diagnostics();
    if (!cast.waitHostState("inSession(cable)", 30s))
        return ::testing::AssertionFailure() << "no session\n" << cast.diagnostics();
    if (!cast.waitSim([](const Json& j) { return isType(j, "videoFrame") && j.contains("decoded"); }, 20s))
        return ::testing::AssertionFailure() << "no picture\n" << cast.diagnostics();
    return ::testing::AssertionSuccess();
}

std::optional<double> fpsOf(const std::string& line) {
    auto at = line.find("fps=");
    if (!line.starts_with("monitor: figures ") || at == std::string::npos) return std::nullopt;
    return std::stod(line.substr(at + 4));
}

struct EncoderCase {
    const char* encoder;
    bool raw;
    std::size_t parameterSets;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.encoder; }

class CableSession : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(CableSession, StreamsCheckedVideoTakesReportsAndInputAndQuitsWithABye) {
    const EncoderCase c = GetParam();
    Cast cast;
    ASSERT_TRUE(cableSession(cast, c.encoder));

    // The handshake as the screen saw it: the host's hello, an acceptance
    // without a proof on the cable, then the display request.
    auto lines = cast.simLines();
    auto find = [&](auto pred) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (pred(lines[i])) return i;
        return lines.size();
    };
    const auto hello = find([](const Json& j) { return isType(j, "hello"); });
    const auto ack = find([](const Json& j) { return isType(j, "helloAck"); });
    const auto config = find([](const Json& j) { return isType(j, "videoConfig"); });
    const auto frame = find([](const Json& j) { return isType(j, "videoFrame"); });
    ASSERT_LT(frame, lines.size()) << cast.diagnostics();
    EXPECT_EQ(text(lines[hello], "role"), "host");
    EXPECT_EQ(text(lines[hello], "kind"), "mac");
    EXPECT_EQ(lines[ack]["accepted"], true);
    EXPECT_EQ(text(lines[ack], "proof"), "none");
    EXPECT_LT(hello, ack);
    // The configuration comes first, with the encoded size, and the first frame is a key frame.
    EXPECT_LT(config, frame);
    EXPECT_EQ(lines[config]["width"], 640);
    EXPECT_EQ(lines[config]["height"], 400);
    EXPECT_EQ(lines[config]["raw"], c.raw);
    EXPECT_EQ(lines[config]["parameterSets"], c.parameterSets);
    EXPECT_EQ(lines[frame]["key"], true);

    // The screen's reports come back as figures: images a second and a delay.
    auto figures = cast.host->waitForLine(
        [](const std::string& l) {
            auto fps = fpsOf(l);
            return fps && *fps > 0 && l.find("delay=0.0") == std::string::npos;
        },
        20s);
    ASSERT_TRUE(figures) << cast.diagnostics();
    EXPECT_TRUE(cast.waitHostText("mesure cable : ", 5s)) << cast.diagnostics();

    // Touch and scroll from the screen reach the injector.
    const std::size_t beforeInput = cast.host->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("tap 0.25 0.5"));
    ASSERT_TRUE(cast.sim->writeLine("scroll began 0.5 0.5 0 0.05"));
    auto summary = cast.waitHostText("entrée : 3 événements reçus, numéros 1 à 3, 0 manquants, 0 hors d'ordre", 15s,
                                     beforeInput);
    EXPECT_TRUE(summary) << cast.diagnostics();

    // Everything the screen checked held.
    const std::size_t beforeFigures = cast.sim->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("figures"));
    auto at = cast.waitSim([](const Json& j) { return text(j, "event") == "figures"; }, 10s, beforeFigures);
    ASSERT_TRUE(at);
    Json simFigures = Json::parse(cast.sim->lines()[*at]);
    EXPECT_TRUE(simFigures["problems"].empty()) << simFigures.dump();
    EXPECT_EQ(simFigures["decodeErrors"], 0);
    EXPECT_GT(simFigures["decoded"].get<int>(), 10);
    EXPECT_EQ(simFigures["lastDecoded"], "640x400");
    EXPECT_GT(simFigures["reportsSent"].get<int>(), 10);
    EXPECT_EQ(simFigures["links"], 1);

    // The application's quit path: a bye to the screen, then a clean exit.
    const std::size_t beforeQuit = cast.sim->lineCount();
    cast.host->signal(SIGTERM);
    EXPECT_TRUE(cast.waitHostText("moteur : fermeture de l'app, bye envoyé à l'écran", 10s)) << cast.diagnostics();
    EXPECT_TRUE(cast.waitSim([](const Json& j) { return isType(j, "bye") && j["reason"] == 1; }, 10s, beforeQuit))
        << cast.diagnostics();
    EXPECT_EQ(cast.host->waitForExit(20s), 0) << cast.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Encoders, CableSession,
                         ::testing::Values(EncoderCase{"hevc", false, 3}, EncoderCase{"passthrough", true, 1}),
                         [](const auto& info) { return std::string(info.param.encoder); });

TEST(CableRecovery, ScreenBackWithinTheWindowContinuesOnTheSameDisplay) {
    Cast cast;
    ASSERT_TRUE(cableSession(cast, "hevc"));
    const std::size_t hostMark = cast.host->lineCount();
    const std::size_t simMark = cast.sim->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("silent 6s"));

    auto recovering = cast.waitHostState("recovering(silence)", 10s, hostMark);
    ASSERT_TRUE(recovering) << cast.diagnostics();
    // The host gave up on the silent link after about 3 s, closing it.
    EXPECT_TRUE(cast.waitSim([](const Json& j) { return text(j, "event") == "linkLost"; }, 10s, simMark));

    auto back = cast.waitHostState("inSession(cable)", 30s, *recovering);
    ASSERT_TRUE(back) << cast.diagnostics();
    // Nothing was lost in between: recovering went straight back through the handshake.
    std::vector<std::string> path;
    auto lines = cast.host->lines();
    for (std::size_t i = *recovering; i <= *back; ++i)
        if (lines[i].starts_with("monitor: state ")) path.push_back(lines[i].substr(15));
    EXPECT_EQ(path.front(), "recovering(silence)");
    EXPECT_EQ(path.back(), "inSession(cable)");
    for (const auto& s : path) EXPECT_EQ(s.find("lost("), std::string::npos) << s;

    // A second link: the configuration again before its first frame, a key frame.
    auto config = cast.waitSim([](const Json& j) { return isType(j, "videoConfig") && j["serial"] == 2; }, 20s);
    auto frame = cast.waitSim([](const Json& j) { return isType(j, "videoFrame") && j["serial"] == 2; }, 20s);
    ASSERT_TRUE(config && frame) << cast.diagnostics();
    EXPECT_LT(*config, *frame);
    EXPECT_EQ(Json::parse(cast.sim->lines()[*frame])["key"], true);

    // The display was kept through the recovery: the source was started twice
    // on it and never gave it back.
    cast.host->signal(SIGTERM);
    auto end = cast.waitHostText("host-run: figures", 20s);
    ASSERT_TRUE(end) << cast.diagnostics();
    const std::string figures = cast.host->lines()[*end];
    EXPECT_NE(figures.find("source starts 2, releases 0"), std::string::npos) << figures;
}

TEST(CableRecovery, ScreenThatStaysAwayIsLostAfterTheWindowAndSearchedAgain) {
    Cast cast;
    ASSERT_TRUE(cableSession(cast, "passthrough"));
    const std::size_t mark = cast.host->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("silent 120s"));

    ASSERT_TRUE(cast.waitHostState("recovering(silence)", 10s, mark)) << cast.diagnostics();
    auto lost = cast.waitHostState("lost(timeout)", 45s, mark);
    ASSERT_TRUE(lost) << cast.diagnostics();
    auto searching = cast.waitHostState("searching", 15s, *lost);
    ASSERT_TRUE(searching) << cast.diagnostics();
    ASSERT_TRUE(cast.waitHostText("état : lost(timeout) → searching", 5s, mark));

    // The engine's own stamps: more than the 30 s window, then 5 s in lost.
    auto left = stampOf(*cast.host, "état : inSession(cable) → recovering(silence)", mark);
    auto gaveUp = stampOf(*cast.host, " → lost(timeout)", mark);
    auto again = stampOf(*cast.host, "état : lost(timeout) → searching", mark);
    ASSERT_TRUE(left && gaveUp && again) << cast.diagnostics();
    // Log stamps are taken a moment after the state changes: allow them 50 ms.
    EXPECT_GT(*gaveUp - *left, 29.95);
    // Only a bound against "never": a loaded machine may run the ticks late.
    EXPECT_LT(*gaveUp - *left, 45.0);
    EXPECT_GE(*again - *gaveUp, 4.95);
    EXPECT_LT(*again - *gaveUp, 15.0);

    // The virtual display was given back when the screen was lost.
    cast.host->signal(SIGTERM);
    auto end = cast.waitHostText("host-run: figures", 20s);
    ASSERT_TRUE(end) << cast.diagnostics();
    const std::string figures = cast.host->lines()[*end];
    EXPECT_NE(figures.find("source starts 1, releases 1"), std::string::npos) << figures;
}

} // namespace
} // namespace kestrion::e2e
