// The host against the simulated screen on Wi-Fi: TLS with the pairing key to
// the fixed Wi-Fi port through the direct-address test switches. Each case runs
// in a network namespace of its own (the port is fixed), holding only loopback.
#include "e2e/support/Cast.h"
#include "kit/WifiKeys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

namespace kestrion::e2e {
namespace {

bool isType(const Json& j, const char* type) { return text(j, "event") == "message" && text(j, "type") == type; }

std::string keyIdentity(const std::string& file) {
    std::ifstream in(file);
    std::string hex;
    in >> hex;
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return WifiKeys::pskIdentity(key);
}

// The screen `screenID` on 127.0.0.1:38471 with a key; the host calling `called`
// with the same key stored under that id.
::testing::AssertionResult wifiRun(Cast& cast, const std::string& screenID, const std::string& called,
                                   std::vector<std::string> hostExtra = {}) {
    const std::string key = cast.writeKeyFile("pairing.key");
    if (!cast.startSim({"--wifi-port", "38471", "--wifi-address", "127.0.0.1", "--key-file", key, "--id", screenID,
                        "--area", "640x400"},
                       "wifi"))
        return ::testing::AssertionFailure() << cast.diagnostics();
    std::vector<std::string> hostArgs{"--no-cable", "--wifi-direct", "127.0.0.1:9", "--wifi-direct-screen",
                                      called,       "--pair",        called,        "--key-file",
                                      key,          "--source",      "pattern",     "--fps",
                                      "20"};
    hostArgs.insert(hostArgs.end(), hostExtra.begin(), hostExtra.end());
    if (!cast.startHost(hostArgs)) return ::testing::AssertionFailure() << cast.diagnostics();
    return ::testing::AssertionSuccess();
}

#define INSIDE_NAMESPACE()                                                                                             \
    if (!insideTestNamespace()) GTEST_SKIP() << "runs inside a network namespace of its own (see WifiDirect.*)"

TEST(WifiDirectInside, SessionOverTlsWithTheScreensKeyRecoversFromSilence) {
    INSIDE_NAMESPACE();
    Cast cast;
    ASSERT_TRUE(wifiRun(cast, "ecran-wifi", "ecran-wifi"));
    ASSERT_TRUE(cast.waitHostState("inSession(wifi)", 30s)) << cast.diagnostics();
    // The direct path calls the fixed port, whatever port the switch names.
    EXPECT_TRUE(cast.waitHostText(
        "Wi-Fi : connexion TLS vers 127.0.0.1:38471 (annonce 1 sur 1 pour cet écran), clé de cet écran", 5s));

    // The screen saw its own key's identity, and the host proved it holds the key.
    auto tls = cast.waitSim([](const Json& j) { return text(j, "event") == "tls"; }, 5s);
    auto ack = cast.waitSim([](const Json& j) { return isType(j, "helloAck"); }, 5s);
    ASSERT_TRUE(tls && ack) << cast.diagnostics();
    const Json tlsLine = Json::parse(cast.sim->lines()[*tls]);
    EXPECT_EQ(tlsLine["ok"], true);
    EXPECT_EQ(text(tlsLine, "identity"), keyIdentity((cast.folder() / "pairing.key").string()));
    EXPECT_EQ(text(Json::parse(cast.sim->lines()[*ack]), "proof"), "ok");
    ASSERT_TRUE(cast.waitSim([](const Json& j) { return isType(j, "videoFrame") && j.contains("decoded"); }, 20s))
        << cast.diagnostics();

    // Silence: the host recovers and the screen's return continues the session.
    const std::size_t mark = cast.host->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("silent 6s"));
    auto recovering = cast.waitHostState("recovering(silence)", 10s, mark);
    ASSERT_TRUE(recovering) << cast.diagnostics();
    ASSERT_TRUE(cast.waitHostState("inSession(wifi)", 30s, *recovering)) << cast.diagnostics();
    auto secondAck = cast.waitSim([](const Json& j) { return isType(j, "helloAck") && j["serial"] == 2; }, 10s);
    ASSERT_TRUE(secondAck) << cast.diagnostics();
    EXPECT_EQ(text(Json::parse(cast.sim->lines()[*secondAck]), "proof"), "ok");
    auto frame = cast.waitSim([](const Json& j) { return isType(j, "videoFrame") && j["serial"] == 2; }, 20s);
    ASSERT_TRUE(frame) << cast.diagnostics();
    EXPECT_EQ(Json::parse(cast.sim->lines()[*frame])["key"], true);
    for (const auto& s : cast.hostStates()) EXPECT_EQ(s.find("lost("), std::string::npos) << s;

    cast.host->signal(SIGTERM);
    auto end = cast.waitHostText("host-run: figures", 20s);
    ASSERT_TRUE(end) << cast.diagnostics();
    EXPECT_NE(cast.host->lines()[*end].find("releases 0"), std::string::npos) << cast.host->lines()[*end];
}

TEST(WifiDirectInside, ScreenThatStaysAwayIsLostAfterTheWindow) {
    INSIDE_NAMESPACE();
    Cast cast;
    ASSERT_TRUE(wifiRun(cast, "ecran-wifi", "ecran-wifi"));
    ASSERT_TRUE(cast.waitHostState("inSession(wifi)", 30s)) << cast.diagnostics();
    const std::size_t mark = cast.host->lineCount();
    ASSERT_TRUE(cast.sim->writeLine("silent 120s"));
    ASSERT_TRUE(cast.waitHostState("recovering(silence)", 10s, mark)) << cast.diagnostics();
    ASSERT_TRUE(cast.waitHostState("lost(timeout)", 45s, mark)) << cast.diagnostics();
    // The journal lines follow the monitor's by a moment.
    ASSERT_TRUE(cast.waitHostText(" → lost(timeout)", 5s, mark)) << cast.diagnostics();
    auto left = stampOf(*cast.host, "état : inSession(wifi) → recovering(silence)", mark);
    auto gaveUp = stampOf(*cast.host, " → lost(timeout)", mark);
    ASSERT_TRUE(left && gaveUp) << cast.diagnostics();
    // Log stamps are taken a moment after the state changes: allow them 50 ms.
    EXPECT_GT(*gaveUp - *left, 29.95);
    // Only a bound against "never": a loaded machine may run the ticks late.
    EXPECT_LT(*gaveUp - *left, 45.0);
    cast.host->signal(SIGTERM);
    auto end = cast.waitHostText("host-run: figures", 20s);
    ASSERT_TRUE(end) << cast.diagnostics();
    EXPECT_NE(cast.host->lines()[*end].find("releases 1"), std::string::npos) << cast.host->lines()[*end];
}

TEST(WifiDirectInside, KeyTheScreenDoesNotKnowIsCountedUntilTheCableIsAskedFor) {
    INSIDE_NAMESPACE();
    Cast cast;
    ASSERT_TRUE(wifiRun(cast, "ecran-wifi", "ecran-wifi", {"--wrong-pairing-key"}));
    EXPECT_TRUE(cast.waitHostText("avec une clé FAUSSE (essai)", 10s)) << cast.diagnostics();
    // The screen answers an identity it does not hold with the TLS alert, which
    // the host reads as a key the screen does not know; the third asks for the cable.
    auto refused = cast.waitSim([](const Json& j) { return text(j, "event") == "tls" && j["ok"] == false; }, 10s);
    ASSERT_TRUE(refused) << cast.diagnostics();
    EXPECT_NE(text(Json::parse(cast.sim->lines()[*refused]), "failure").find("identité de clé inconnue"),
              std::string::npos);
    EXPECT_TRUE(cast.waitHostText(
        "Wi-Fi : écrans jumelés à rebrancher (notre clé refusée trois fois de suite) : ecran-wifi", 30s))
        << cast.diagnostics();
    for (const auto& s : cast.hostStates()) EXPECT_EQ(s.find("linked"), std::string::npos) << s;
    EXPECT_FALSE(cast.waitSim([](const Json& j) { return isType(j, "hello"); }, 0ms));
}

TEST(WifiDirectInside, HelloFromAnotherScreenIsClosedWithoutAnAcknowledgement) {
    INSIDE_NAMESPACE();
    Cast cast;
    ASSERT_TRUE(wifiRun(cast, "autre-ecran", "ecran-attendu"));
    ASSERT_TRUE(
        cast.waitHostText("Wi-Fi : l'id du hello n'est pas celui de l'écran appelé, lien fermé sans accord", 15s))
        << cast.diagnostics();
    ASSERT_TRUE(cast.waitSim([](const Json& j) { return isType(j, "bye"); }, 10s)) << cast.diagnostics();
    EXPECT_FALSE(cast.waitSim([](const Json& j) { return isType(j, "helloAck"); }, 0ms));
    for (const auto& s : cast.hostStates()) EXPECT_EQ(s.find("linked"), std::string::npos) << s;
}

// Each inner case in a namespace of its own.
class WifiDirect : public ::testing::TestWithParam<const char*> {};

TEST_P(WifiDirect, InItsOwnNetworkNamespace) {
    if (insideTestNamespace()) GTEST_SKIP();
    const int status = runInNamespace(NamespaceKind::loopbackOnly, std::string("WifiDirectInside.") + GetParam());
    if (status == 77) GTEST_SKIP() << "this machine refuses network namespaces (unshare --net)";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WifiDirect,
                         ::testing::Values("SessionOverTlsWithTheScreensKeyRecoversFromSilence",
                                           "ScreenThatStaysAwayIsLostAfterTheWindow",
                                           "KeyTheScreenDoesNotKnowIsCountedUntilTheCableIsAskedFor",
                                           "HelloFromAnotherScreenIsClosedWithoutAnAcknowledgement"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace kestrion::e2e
