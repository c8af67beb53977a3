// `make run`'s script, as a newcomer runs it without a desktop: the program on
// an X server of its own, the simulated screen behind the fake daemon, a whole
// session ended by SIGTERM, and the summary with where the logs and pictures are.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Width and height from a PNG's header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 24> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return std::nullopt;
    auto word = [&](std::size_t at) {
        return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
               std::uint32_t(head[at + 3]);
    };
    return std::pair{word(16), word(20)};
}

struct SessionRun {
    int status = -1;
    std::string output;
};

SessionRun runSession(const std::string& mode) {
    const std::string command = "env -u DISPLAY SESSION_SECONDS=6 SCREEN_MODE=" + mode +
                                " timeout --kill-after=10 120 '" + std::string(KESTRION_SOURCE_DIR) +
                                "/scripts/run-session' '" + std::string(KESTRION_BINARY_DIR) + "' 2>&1";
    SessionRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
    run.status = ::pclose(pipe);
    return run;
}

// The screen's mode, and the size of what it decodes: the virtual display
// beside the main screen, or the main screen scaled into the asked area.
struct Case {
    const char* mode;
    const char* decoded;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.mode; }

class RunSession : public ::testing::TestWithParam<Case> {};

TEST_P(RunSession, ShowsAWholeSessionOfTheProgramWithTheSimulatedScreen) {
    const Case c = GetParam();
    const bool extend = std::string(c.mode) == "extend";
    if (extend) {
        // Only Xorg with the dummy driver has a spare output for the monitor beside the main one.
        if (::geteuid() != 0) GTEST_SKIP() << "extending needs the Xorg dummy server, which runs only as root";
        if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
            GTEST_SKIP() << "no Xorg dummy driver";
    } else if (std::system("command -v Xvfb >/dev/null 2>&1") != 0 && ::geteuid() != 0) {
        GTEST_SKIP() << "no Xvfb";
    }
    const SessionRun run = runSession(c.mode);
    const std::string& output = run.output;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << output;

    for (const char* expected :
         {"run-session: kestrion on an X server of its own", "run-session: a simulated screen on the cable",
          "état : linked(cable) → inSession(cable)", "app : SIGTERM reçu, fermeture de l’app",
          "moteur : fermeture de l'app, bye envoyé à l'écran"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    if (extend) {
        EXPECT_NE(output.find("(Xorg with the dummy driver on :"), std::string::npos) << output;
        EXPECT_NE(output.find("session : l'écran demande l'affichage (extend"), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("ÉCHEC"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("received +1 bye"))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\"decoded\":[1-9][0-9]*"))) << output;
    EXPECT_NE(output.find("\"decodeErrors\":0"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("the screen decoded [1-9][0-9]* images of " +
                                                     std::string(c.decoded) + " \\(" + c.mode + "\\)")))
        << output;
    EXPECT_EQ(output.find("ended with status"), std::string::npos) << output;

    // The logs it names are there, and kept out of the person's own folders.
    std::smatch log;
    ASSERT_TRUE(std::regex_search(output, log, std::regex("the program's log: (\\S+)"))) << output;
    EXPECT_TRUE(std::filesystem::exists(log[1].str())) << log[1].str();
    std::smatch runFolder;
    ASSERT_TRUE(std::regex_search(output, runFolder, std::regex("every log of the run: (\\S+)")));
    const std::string folder = runFolder[1].str();
    EXPECT_TRUE(log[1].str().starts_with(folder));

    // The two pictures: what the screen received, at the size it decoded, and
    // the whole desktop, wider than the main screen when a monitor stands beside it.
    std::smatch screen;
    ASSERT_TRUE(std::regex_search(output, screen, std::regex("its last decoded image\\): (\\S+\\.png)"))) << output;
    const auto screenSize = pngSize(screen[1].str());
    ASSERT_TRUE(screenSize) << screen[1].str();
    EXPECT_EQ(std::to_string(screenSize->first) + "x" + std::to_string(screenSize->second), c.decoded);
    std::smatch desktop;
    ASSERT_TRUE(std::regex_search(output, desktop, std::regex("the whole desktop at the end: (\\S+)"))) << output;
    const auto desktopSize = pngSize(desktop[1].str());
    ASSERT_TRUE(desktopSize) << desktop[1].str();
    if (extend) EXPECT_GT(desktopSize->first, 1920u);
    else EXPECT_EQ(desktopSize->first, 1920u);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunSession, ::testing::Values(Case{"extend", "1280x800"}, Case{"mirror", "1280x720"}),
                         [](const auto& info) { return std::string(info.param.mode); });

} // namespace
