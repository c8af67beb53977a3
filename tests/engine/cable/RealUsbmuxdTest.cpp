// Our client against Debian's usbmuxd, run with no device in a private mount
// namespace (real-usbmuxd.sh) so that a daemon of the machine is left alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

struct ProbeRun {
    int status = -1;
    std::map<std::string, std::string> lines;
    std::string output;
};

ProbeRun runProbe(const std::string& serial, const std::string& deviceID) {
    ProbeRun run;
    const std::string command = std::string("'") + REAL_USBMUXD_SCRIPT + "' '" + USBMUX_PROBE + "' " + serial + " " +
                                deviceID + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        run.output += line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        auto space = line.find(' ');
        if (space != std::string::npos) run.lines[line.substr(0, space)] = line.substr(space + 1);
    }
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

} // namespace

TEST(RealUsbmuxd, ListenTrustAndConnectWithNoDevice) {
    // A serial of the 24-character form, so both identifier forms are asked for.
    ProbeRun run = runProbe("00008030001A2B3C4D5E6F70", "4242");
    if (run.status == 77) GTEST_SKIP() << "no private mount namespace or no usbmuxd here: " << run.output;
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.lines["socket"], "/var/run/usbmuxd");
    // The daemon accepts the listen request and keeps the session open across
    // the other exchanges.
    EXPECT_EQ(run.lines["listen-reply"], "0") << run.output;
    EXPECT_EQ(run.lines["listen-open"], "yes") << run.output;
    EXPECT_EQ(run.lines["listen-events"], "0") << run.output;
    EXPECT_EQ(run.lines["trusted"], "no") << run.output;
    // An unknown device number is turned away with the daemon's own code.
    const std::string connect = run.lines["connect"];
    EXPECT_EQ(connect.rfind("failed: usbmux code ", 0), 0u) << run.output;
    EXPECT_NE(connect, "failed: usbmux code -1");
    EXPECT_EQ(connect, "failed: usbmux code 2") << "the daemon's number for a device it does not know";
}
