// The program a person starts, as a real process: one copy per user, and the
// end of a session on SIGTERM with a bye to the screen.
#include "e2e/support/Cast.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace kestrion::e2e {
namespace {

std::string programPath() { return std::string(KESTRION_BINARY_DIR) + "/Kestrion/app/kestrion"; }

bool isType(const Json& j, const char* type) { return text(j, "event") == "message" && text(j, "type") == type; }

// The program's own folders inside the run folder; nothing reaches the person's
// desktop, bus or multiplexer daemon.
Process::Environment programEnvironment(const std::filesystem::path& folder, const std::string& display,
                                        const std::string& muxSocket) {
    const auto runtime = folder / "runtime";
    // The XDG rules want the runtime folder to belong to the user with mode 0700. The mode is set
    // separately because create_directories applies the umask.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_STATE_HOME", (folder / "state").string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DISPLAY", display},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()},
            {"USBMUXD_SOCKET_ADDRESS", "UNIX:" + muxSocket}};
}

// A file that does not exist yet reads as an empty string, which lets waitForLog poll before the
// program has created its log.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine log of the run, once it holds `text` (the program writes it on a queue of its own).
std::optional<std::string> waitForLog(const std::filesystem::path& folder, const std::string& text,
                                      std::chrono::milliseconds limit) {
    const auto file = folder / "state" / "kestrion" / "moteur-mac.log";
    const auto end = std::chrono::steady_clock::now() + limit;
    // The file is read before the clock is checked, so even a limit of zero gets one look. Each
    // turn reads the whole file again, and the returned text is the log as it stood when `text`
    // was found.
    while (true) {
        std::string log = readAll(file);
        if (log.find(text) != std::string::npos) return log;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(Application, OfTwoCopiesStartedTogetherOneRunsAndTheOtherNamesItAndEnds) {
    Cast cast;
    // Both copies get the same folders, which is what makes them copies of one user. No
    // multiplexer is started here, and the socket path is given a suffix so that it differs from
    // the one Cast uses.
    const auto env = programEnvironment(cast.folder(), ":0.nowhere", cast.muxSocket() + ".absent");
    auto first = Process::start({programPath()}, env);
    auto second = Process::start({programPath()}, env);
    ASSERT_TRUE(first && second);

    std::optional<int> firstExit, secondExit;
    // Each turn waits up to 25 ms on either copy, so 400 turns give about 20 s. The loop stops as
    // soon as one has ended.
    for (int turn = 0; turn < 400 && !firstExit && !secondExit; ++turn) {
        firstExit = first->waitForExit(25ms);
        secondExit = second->waitForExit(25ms);
    }
    // True when one exit is known and the other is not; it fails both when neither copy ended and
    // when both did.
    ASSERT_TRUE(firstExit.has_value() != secondExit.has_value()) << "exactly one ends\n"
                                                                 << first->tail() << second->tail();
    Process& loser = firstExit ? *first : *second;
    Process& winner = firstExit ? *second : *first;
    // The copy that gives way ends with status 0: finding another one running is not an error.
    EXPECT_EQ(firstExit ? *firstExit : *secondExit, 0);

    // Both copies write to the same log. Waiting for the closing words of the message means the
    // pid and path before them are there for the regular expression.
    auto log = waitForLog(cast.folder(), "; celle-ci se ferme", 10s);
    ASSERT_TRUE(log) << readAll(cast.folder() / "state" / "kestrion" / "moteur-mac.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        *log, m,
        std::regex("app : une autre copie de Kestrion tourne déjà \\(pid ([0-9]+), ([^)]*)\\) ; celle-ci se ferme")));
    EXPECT_EQ(m[1].str(), std::to_string(winner.pid())) << "the line names the copy that runs, not " << loser.pid();
    // The path is compared in canonical form, since the build folder may be reached through a
    // symbolic link.
    EXPECT_EQ(m[2].str(), std::filesystem::canonical(programPath()).string());
    // A limit of zero asks for the state at this moment without waiting.
    EXPECT_FALSE(winner.waitForExit(0ms)) << "the first copy still runs";
    // The first and last occurrence must be the same one, so a second engine start anywhere in the
    // shared log fails the test.
    EXPECT_EQ(log->find("moteur : démarrage"), log->rfind("moteur : démarrage")) << "one engine started";

    // The copy that runs ends on SIGTERM, the ordinary way.
    winner.signal(SIGTERM);
    // waitForExit gives an empty optional on timeout, which never equals 0, so this checks both
    // that the program ended and that it ended cleanly.
    EXPECT_EQ(winner.waitForExit(20s), 0) << winner.tail();
    EXPECT_TRUE(waitForLog(cast.folder(), "app : SIGTERM reçu, fermeture de l’app", 5s));
}

// The name is more than a label: the test looks for it in the program's log, so it must be spelled
// as the program writes it.
struct StopSignal {
    int number;
    const char* name;
};
// GoogleTest finds this by argument-dependent lookup and shows the signal's name for the parameter
// instead of its raw bytes.
void PrintTo(const StopSignal& s, std::ostream* os) { *os << s.name; }

class ApplicationEnd : public ::testing::TestWithParam<StopSignal> {};

TEST_P(ApplicationEnd, DuringASessionSendsTheScreenABye) {
    const StopSignal stop = GetParam();
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) GTEST_SKIP() << whyNot;
    Cast cast;
    ASSERT_TRUE(cast.startMux()) << cast.diagnostics();
    auto port = cast.startSim({"--cable-port", "0", "--mode", "mirror"});
    ASSERT_TRUE(port && cast.plugScreen(*port)) << cast.diagnostics();

    auto program = Process::start({programPath()},
                                  programEnvironment(cast.folder(), server->display(), cast.muxSocket()));
    ASSERT_TRUE(program);
    // The session is awaited in the log, then a frame at the screen, so the signal lands while
    // video is flowing and not during the handshake.
    ASSERT_TRUE(waitForLog(cast.folder(), "→ inSession(cable)", 40s))
        << readAll(cast.folder() / "state" / "kestrion" / "moteur-mac.log") << program->tail() << cast.diagnostics();
    ASSERT_TRUE(cast.waitSim([](const Json& j) { return isType(j, "videoFrame"); }, 20s)) << cast.diagnostics();

    // The mark is taken before the signal, so the search for the bye covers just the lines that
    // follow and cannot miss a quick one.
    const std::size_t beforeQuit = cast.simLines().size();
    program->signal(stop.number);
    EXPECT_EQ(program->waitForExit(20s), 0) << program->tail();
    EXPECT_TRUE(cast.waitSim([](const Json& j) { return isType(j, "bye") && j["reason"] == 1; }, 10s, beforeQuit))
        << cast.diagnostics();
    auto log = waitForLog(cast.folder(), "moteur : fermeture de l'app, bye envoyé à l'écran", 5s);
    ASSERT_TRUE(log);
    // The order is read from positions in the log. If the signal's line were absent, find would
    // return npos, the largest value, and the comparison would fail.
    EXPECT_LT(log->find("app : " + std::string(stop.name) + " reçu"),
              log->find("moteur : fermeture de l'app, bye envoyé à l'écran"));
}

// A logout sends SIGTERM; Ctrl-C in a terminal SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, ApplicationEnd,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"}, StopSignal{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrion::e2e
