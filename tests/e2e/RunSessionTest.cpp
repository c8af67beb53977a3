// `make run`'s script, as a newcomer runs it without a desktop: the program on
// an X server of its own, the simulated screen behind the fake daemon, a whole
// session ended by SIGTERM, and the summary with where the logs are.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

TEST(RunSession, ShowsAWholeSessionOfTheProgramWithTheSimulatedScreen) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    const std::string command = "env -u DISPLAY SESSION_SECONDS=6 timeout --kill-after=10 120 '" +
                                std::string(KESTRION_SOURCE_DIR) + "/scripts/run-session' '" +
                                std::string(KESTRION_BINARY_DIR) + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    for (const char* expected :
         {"run-session: kestrion on an X server of its own", "run-session: a simulated screen on the cable",
          "état : linked(cable) → inSession(cable)", "app : SIGTERM reçu, fermeture de l’app",
          "moteur : fermeture de l'app, bye envoyé à l'écran"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("received +1 bye"))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\"decoded\":[1-9][0-9]*"))) << output;
    EXPECT_NE(output.find("\"decodeErrors\":0"), std::string::npos) << output;
    EXPECT_EQ(output.find("ended with status"), std::string::npos) << output;

    // The logs it names are there, and kept out of the person's own folders.
    std::smatch log;
    ASSERT_TRUE(std::regex_search(output, log, std::regex("the program's log: (\\S+)"))) << output;
    EXPECT_TRUE(std::filesystem::exists(log[1].str())) << log[1].str();
    std::smatch run;
    ASSERT_TRUE(std::regex_search(output, run, std::regex("every log of the run: (\\S+)")));
    EXPECT_TRUE(log[1].str().starts_with(run[1].str()));
    std::filesystem::remove_all(run[1].str());
}

} // namespace
