// The host finds the simulated screen through a real avahi-daemon, resolves it
// and calls it with TLS, inside a network namespace of the test's own
// (tests/support/netns-avahi.sh), so multicast never leaves it.
#include "e2e/support/Cast.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace kestrion::e2e {
namespace {

// Lines with another event, such as "announced", do not match even if they carry a type.
bool isType(const Json& j, const char* type) { return text(j, "event") == "message" && text(j, "type") == type; }

TEST(BonjourInside, AnnouncedPairedScreenIsResolvedCalledAndShown) {
    // Run directly with the rest of the suite this test skips itself; the Bonjour test below
    // starts it again inside the namespace.
    if (!insideTestNamespace()) GTEST_SKIP() << "runs inside the namespace of tests/support/netns-avahi.sh";
    Cast cast;
    // Both sides read the same key file, which is what makes the screen a paired one for the host.
    const std::string key = cast.writeKeyFile("pairing.key");
    ASSERT_TRUE(cast.startSim({"--wifi-port", "38471", "--wifi-address", "::", "--key-file", key, "--announce", "--id",
                               "ecran-bonjour", "--name", "Salon", "--area", "640x400"},
                              "wifi"))
        << cast.diagnostics();
    // The host starts once the announcement is out, so the time limits below measure its search
    // and not the simulator's start.
    ASSERT_TRUE(cast.waitSim([](const Json& j) { return text(j, "event") == "announced"; }, 5s)) << cast.diagnostics();
    ASSERT_TRUE(cast.startHost({"--no-cable", "--bonjour", "--pair", "ecran-bonjour", "--key-file", key, "--source",
                                "pattern", "--fps", "20"}));

    EXPECT_TRUE(cast.waitHostText("Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence", 10s))
        << cast.diagnostics();
    ASSERT_TRUE(cast.waitHostText("Wi-Fi : écrans jumelés joignables à cet instant : ecran-bonjour", 20s))
        << cast.diagnostics();
    // The announcement was resolved to the namespace's private address, not tried as announced.
    EXPECT_TRUE(cast.waitHostText("Wi-Fi : annonce résolue en adresse, lien TLS ouvert vers elle", 20s))
        << cast.diagnostics();
    // The earlier steps have limits of their own, so a failure tells whether discovery, resolution
    // or the session itself stopped.
    ASSERT_TRUE(cast.waitHostState("inSession(wifi)", 30s)) << cast.diagnostics();

    auto ack = cast.waitSim([](const Json& j) { return isType(j, "helloAck"); }, 5s);
    ASSERT_TRUE(ack);
    const Json ackLine = Json::parse(cast.sim->lines()[*ack]);
    EXPECT_EQ(ackLine["accepted"], true);
    EXPECT_EQ(text(ackLine, "proof"), "ok");
    // A frame line counts here only once it carries "decoded", whose size must then equal the
    // --area given to the screen, 640x400.
    auto frame = cast.waitSim([](const Json& j) { return isType(j, "videoFrame") && j.contains("decoded"); }, 20s);
    ASSERT_TRUE(frame) << cast.diagnostics();
    EXPECT_EQ(text(Json::parse(cast.sim->lines()[*frame]), "decoded"), "640x400");

    cast.host->signal(SIGTERM);
    EXPECT_EQ(cast.host->waitForExit(20s), 0) << cast.diagnostics();
}

TEST(Bonjour, SessionThroughARealAvahiDaemonInAPrivateNamespace) {
    // Inside the namespace this outer test must not run, or it would try to open another namespace
    // from within.
    if (insideTestNamespace()) GTEST_SKIP();
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace with its own avahi-daemon needs root";
    // The test is passed by its full name, so renaming BonjourInside or its case means changing
    // this string too.
    const int status = runInNamespace(NamespaceKind::withAvahi,
                                      "BonjourInside.AnnouncedPairedScreenIsResolvedCalledAndShown");
    // Status 77 is the usual exit code for a skipped test; it is kept apart from real failures,
    // which reach the check below.
    if (status == 77) GTEST_SKIP() << "this machine refuses network namespaces, or avahi is missing inside";
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace kestrion::e2e
