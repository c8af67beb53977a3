/*
 * Checks system-log lines as they arrive on a real datagram socket, and the exact bytes of a
 * formatted line. The first test binds a listener in a temporary folder, points the log's
 * environment variable at it, runs the updater, the measurement start-up and the engine log, then
 * drains the socket and looks up each expected line by its text. The others cover the syslog form,
 * including cutting, and writing with no socket at the configured path.
 */
#include "Kestrion/app/MisesAJour.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/measurement/DemarrageMesure.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/log/SystemLog.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrion {
namespace {

// One received line taken apart. The -1 values stay when the header could not be parsed.
struct Datagram {
    int priority = -1;
    std::string tag;
    long pid = -1;
    std::string text;
};

// Stands where the system log daemon listens: a datagram socket of a test folder.
class DatagramListener {
public:
    explicit DatagramListener(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind " + path.string());
    }
    ~DatagramListener() { ::close(fd_); }

    // Every datagram waiting now (the sender's call has put it in the queue
    // before it returned).
    std::vector<Datagram> drain() {
        // Groups: priority, tag, pid, text. The text uses [\s\S] because a dot does not match a
        // newline in this regex grammar, and a line may contain one.
        static const std::regex form(
            R"(^<(\d+)>[A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d ([^\[ ]+)\[(\d+)\]: ([\s\S]*)$)");
        std::vector<Datagram> out;
        char buffer[70000];
        for (;;) {
            // Does not block: an empty queue returns -1 and ends the loop, so lines must be sent
            // before draining. A datagram of zero bytes is still kept.
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            std::string raw(buffer, static_cast<std::size_t>(n));
            std::smatch m;
            Datagram d;
            if (std::regex_match(raw, m, form)) {
                d.priority = std::stoi(m[1]);
                d.tag = m[2];
                d.pid = std::stol(m[3]);
                d.text = m[4];
            } else {
                // Kept rather than dropped, so a malformed line shows up in the failure message.
                d.text = "unparsed: " + raw;
            }
            out.push_back(d);
        }
        return out;
    }

private:
    int fd_ = -1;
};

// Matches the whole text, not a part of it. The pointer goes into the given vector and is valid
// only while that vector lives unchanged.
const Datagram* find(const std::vector<Datagram>& all, const std::string& text) {
    for (const auto& d : all)
        if (d.text == text) return &d;
    return nullptr;
}

TEST(JournalSysteme, EachLineGoesUnderItsOwnCategoryAndLevelWithThePid) {
    testing::TempFolder folder("syslog");
    const auto socketPath = folder.path / "log";
    // Bound before anything is logged, because a sender needs an existing socket to reach.
    DatagramListener listener(socketPath);
    // Before the process's first system-log line: the path is read once.
    ::setenv(SyslogSystemLog::socketVariable, socketPath.c_str(), 1);

    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    // Only the version is set; the updater's refusal to start, for want of a feed, is the line
    // expected below.
    UpdaterConfiguration configuration;
    configuration.currentVersion = "1.0";
    MisesAJour misesAJour(MisesAJour::Environnement{
        dispatcher.main(), dispatcher, defaults, dispatcher.clock(), configuration, nullptr, {}});
    misesAJour.demarrer();
    // The measurement start-up of a build without sending, as the program runs it.
    demarrerMesure(BundleInfo(PlistDictionary{}), dispatcher.main(), false, false);
    // The engine log as the program makes it: its system-log copy under "moteur".
    MeasurementLog engineLog(folder.path / "state", systemClock(), dispatcher.makeQueue("kestrion.journal"),
                             std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "moteur"));
    // The percent signs would be altered or misread if the text were ever used as a format string.
    engineLog.write("moteur : 100 % %s %n du texte, pas un format");

    // The test does not run the dispatcher between the writes and this drain, so the system-log
    // copies must leave within the calls themselves.
    const auto all = listener.drain();
    // Everything received, shown when an expected line is missing.
    std::string seen;
    for (const auto& d : all) seen += "<" + std::to_string(d.priority) + "> " + d.tag + ": " + d.text + "\n";
    const long pid = static_cast<long>(::getpid());

    const Datagram* updater = find(all, "kestrion-updater 1.0 pas d\xC3\xA9marr\xC3\xA9 : This build names no update "
                                        "feed. (kestrion.updater 1)");
    // ASSERT rather than EXPECT: the checks after it dereference the pointer.
    ASSERT_TRUE(updater) << seen;
    EXPECT_EQ(updater->tag, "kestrion.mises-a-jour");
    // A syslog priority is facility times 8 plus severity: user is 1 and error is 3, which gives
    // 11.
    EXPECT_EQ(updater->priority, 8 + 3); // user, error
    EXPECT_EQ(updater->pid, pid);

    const Datagram* mesure = find(all, "mesure : envoi coup\xC3\xA9, Amplitude \xC3\xA9teint");
    ASSERT_TRUE(mesure) << seen;
    EXPECT_EQ(mesure->tag, "kestrion.mesure");
    EXPECT_EQ(mesure->priority, 8 + 5); // user, notice
    EXPECT_EQ(mesure->pid, pid);
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
    // the "f" of "faut" is one.
    const Datagram* reglages = find(all, "r\xC3\xA9glages : non lus (envoi coup\xC3\xA9), valeurs par d\xC3\xA9"
                                         "faut de l'app");
    ASSERT_TRUE(reglages) << seen;
    EXPECT_EQ(reglages->tag, "kestrion.mesure");

    const Datagram* moteur = find(all, "moteur : 100 % %s %n du texte, pas un format");
    ASSERT_TRUE(moteur) << seen;
    EXPECT_EQ(moteur->tag, "kestrion.moteur");
    EXPECT_EQ(moteur->pid, pid);
}

TEST(JournalSysteme, TheDatagramHasTheSyslogForm) {
    using namespace std::chrono;
    // A moment whose local day has one digit must be written " 3", not "03".
    std::tm noon{};
    // tm_year counts from 1900 and tm_mon from 0, so this is January 2027.
    noon.tm_year = 2027 - 1900;
    noon.tm_mon = 0;
    noon.tm_mday = 3;
    noon.tm_hour = 9;
    noon.tm_min = 5;
    noon.tm_sec = 7;
    // Negative lets mktime work out daylight saving, so the local hour stays 9 in any time zone
    // the test runs in.
    noon.tm_isdst = -1;
    auto at = system_clock::from_time_t(std::mktime(&noon));
    EXPECT_EQ(SyslogSystemLog::datagram("kestrion.mesure", 42, SyslogSystemLog::notice, "a\nb %d", at),
              "<13>Jan  3 09:05:07 kestrion.mesure[42]: a\nb %d");
    // An empty text still gets the full header, with the blank after the colon.
    EXPECT_EQ(SyslogSystemLog::datagram("kestrion.moteur", 7, SyslogSystemLog::error, "", at),
              "<11>Jan  3 09:05:07 kestrion.moteur[7]: ");
    // A line too long for one datagram goes cut, not lost.
    auto longLine = SyslogSystemLog::datagram("t", 1, SyslogSystemLog::notice, std::string(200000, 'x'), at);
    EXPECT_LT(longLine.size(), 64u * 1024);
    // rfind from position 0 tests for a prefix: the cut must take the end of the text and leave
    // the header whole.
    EXPECT_EQ(longLine.rfind("<13>Jan  3 09:05:07 t[1]: xxx", 0), 0u);
}

TEST(JournalSysteme, NoDaemonLosesTheLinesQuietly) {
    // The folder exists but nothing is bound in it, so the path set next has no listener.
    testing::TempFolder folder("syslog");
    ::setenv(SyslogSystemLog::socketVariable, (folder.path / "absent").c_str(), 1);
    SyslogSystemLog log("com.quillhaven.kestrion", "mesure");
    log.write("mesure : personne n'écoute");
    log.writeError("mesure : toujours personne");
    // The tag joins the last part of the identifier to the category. The first test passes an
    // identifier ending in ".mac" and still expects "kestrion.moteur".
    EXPECT_EQ(log.tag(), "kestrion.mesure");
}

} // namespace
} // namespace kestrion
