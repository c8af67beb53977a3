// The real program with one of its files replaced by what a careless person or
// another program may leave there: a FIFO, a folder, a link, a file it may not
// read, a file past its cap. Each time it starts on Xvfb, ends at once on
// SIGTERM, leaves the thing as it was (or kept aside whole), and starts again.
#include "e2e/support/Process.h"
#include "support/TestFiles.h"
#include "support/XServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrion::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// Which of the program's files, relative to the run folder.
enum class Place : std::uint8_t {
    settings,
    settingsLock,
    instanceLock,
    autostartEntry,
    log,
    previousLog,
    configCache,
    analyticsQueue,
    analyticsId,
    crashReport,
    crashId,
    infoPlist,
};

enum class Kind : std::uint8_t { fifo, folder, link, unreadable, overCap };

// What the thing at the path must be after the runs.
enum class Outcome : std::uint8_t {
    same,     // exactly as before (a link: to the same target, whose bytes are the same)
    setAside, // moved whole to "<name>.bad-<time>"
    rotated,  // moved whole to the previous log generation
    any,      // only that the program ends at once and starts again (the queue's rules decide)
};

struct Row {
    Place place;
    Kind kind;
    Outcome outcome;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << "place " << static_cast<int>(row.place) << ", kind " << static_cast<int>(row.kind);
}

struct PlaceInfo {
    const char* name;
    fs::path path; // in the run folder
    std::size_t cap;
    std::string sample; // what a good file holds
};

const char* const goodSettings = R"({"installation.finie": true, "keep": "me"})";

std::string infoPlistText(bool measurement) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key><string>com.quillhaven.kestrion</string>
	<key>CFBundleShortVersionString</key><string>0.1.0</string>
	<key>CFBundleVersion</key><string>1</string>
	<key>KestrionMesure</key><string>)") +
           (measurement ? "YES" : "NO") + R"(</string>
	<key>KestrionAmplitudeKey</key><string>test-key</string>
</dict>
</plist>
)";
}

PlaceInfo placeInfo(Place place) {
    const std::string entry = "[Desktop Entry]\nType=Application\nExec=/nonexistent/kestrion --login-item\n";
    switch (place) {
    case Place::settings: return {"settings", "config/kestrion/defaults.json", 16u << 20, goodSettings};
    case Place::settingsLock: return {"settingsLock", "config/kestrion/defaults.json.lock", 0, ""};
    case Place::instanceLock: return {"instanceLock", "runtime/kestrion.lock", 0, ""};
    case Place::autostartEntry: return {"autostartEntry", "config/autostart/kestrion.desktop", 65536, entry};
    case Place::log: return {"log", "state/kestrion/moteur-mac.log", 4'194'304, "2027-01-01T00:00:00.000Z kept\n"};
    case Place::previousLog: return {"previousLog", "state/kestrion/moteur-mac.1.log", 0, "old\n"};
    case Place::configCache: return {"configCache", "data/kestrion/config.json", 65536, R"({"version": 3})"};
    case Place::analyticsQueue: return {"analyticsQueue", "data/kestrion/analytics/events.json", 16u << 20, "[]"};
    case Place::analyticsId:
        return {"analyticsId", "data/kestrion/analytics/device-id", 128, "0F4C3AB4-7E0B-4C43-9F0E-2A4A1A7B5C11\n"};
    case Place::crashReport: return {"crashReport", "data/kestrion/crash-reports/1-1.crash", 1u << 20, "signal: 11\n"};
    case Place::crashId:
        return {"crashId", "data/kestrion/crash-reports/installation-id", 128,
                "5D2C1B0A-1F2E-4D3C-8B7A-6F5E4D3C2B1A\n"};
    case Place::infoPlist: return {"infoPlist", "prefix/share/kestrion/Info.plist", 1u << 20, infoPlistText(true)};
    }
    return {};
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::fifo: return "Fifo";
    case Kind::folder: return "Folder";
    case Kind::link: return "Link";
    case Kind::unreadable: return "Unreadable";
    case Kind::overCap: return "OverCap";
    }
    return "?";
}

// A regular file's bytes; nothing for anything else (reading a FIFO would wait).
std::string fileText(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return testing::readText(path);
}

std::string programPath() { return std::string(KESTRION_BINARY_DIR) + "/Kestrion/app/kestrion"; }

// What is at a path: its type, and a file's bytes, a folder's names, a link's
// target and the target's bytes.
std::string whatIsAt(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    std::string out = "mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) + ": ";
    if (S_ISLNK(st.st_mode)) {
        const auto target = fs::read_symlink(path);
        return out + "link to " + target.string() + " holding " + whatIsAt(path.parent_path() / target);
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out += n + ",";
        return out;
    }
    if (S_ISREG(st.st_mode)) {
        const std::string bytes = testing::readText(path);
        return out + std::to_string(bytes.size()) + " bytes " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return out;
}

void chownAll(const fs::path& root, uid_t uid) {
    ::lchown(root.c_str(), uid, uid);
    for (const auto& e : fs::recursive_directory_iterator(root)) ::lchown(e.path().c_str(), uid, uid);
}

class HostileFiles : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
        if (!server_) GTEST_SKIP() << whyNot;
        asNobody_ = ::geteuid() == 0;
        if (asNobody_ && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
        ::chmod(folder_.path.c_str(), 0755);
        // The program as a package installs it, with an Info.plist that switches
        // measurement on, so that its caches, queues and reports are read too.
        fs::create_directories(folder_.path / "prefix" / "bin");
        fs::create_directories(folder_.path / "prefix" / "share" / "kestrion");
        program_ = folder_.path / "prefix" / "bin" / "kestrion";
        std::error_code ec;
        fs::create_hard_link(programPath(), program_, ec);
        if (ec) fs::copy_file(programPath(), program_);
        testing::writeText(folder_.path / "prefix/share/kestrion/Info.plist", infoPlistText(true));
        fs::copy_file(std::string(KESTRION_SOURCE_DIR) + "/resources/crash-reporter.plist",
                      folder_.path / "prefix/share/kestrion/crash-reporter.plist");
        for (const char* f : {"home", "runtime", "config/kestrion", "state/kestrion", "data/kestrion/analytics",
                              "data/kestrion/crash-reports"})
            fs::create_directories(folder_.path / f);
        ::chmod((folder_.path / "runtime").c_str(), 0700);
        ::chmod((folder_.path / "data/kestrion/crash-reports").c_str(), 0700);
    }

    // Makes the hostile thing at the row's place; the settings say the
    // installation is finished, so that the autostart entry is read at start.
    void prepare(const Row& row) {
        const PlaceInfo place = placeInfo(row.place);
        const fs::path path = folder_.path / place.path;
        if (row.place != Place::settings)
            testing::writeText(folder_.path / "config/kestrion/defaults.json", goodSettings);
        // Rotation at the first line: the previous generation is reached.
        if (row.place == Place::previousLog)
            testing::writeText(folder_.path / "state/kestrion/moteur-mac.log", std::string(4'194'304, 'x') + "\n");
        fs::create_directories(path.parent_path());
        fs::remove(path);
        switch (row.kind) {
        case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::folder: testing::writeText(path / "the-persons", "keep"); break;
        case Kind::link:
            testing::writeText(path.parent_path() / "elsewhere", place.sample.empty() ? "elsewhere" : place.sample);
            fs::create_symlink("elsewhere", path);
            break;
        case Kind::unreadable: testing::writeText(path, place.sample.empty() ? "mine" : place.sample); break;
        case Kind::overCap: testing::writeText(path, std::string(place.cap + 1, ' ')); break;
        }
        if (asNobody_) chownAll(folder_.path, nobody);
        if (row.kind == Kind::unreadable) {
            // Another account's file: only root could read it, and the program runs as someone else.
            if (asNobody_) ::chown(path.c_str(), 0, 0);
            ::chmod(path.c_str(), asNobody_ ? 0600 : 0);
        }
    }

    Process::Environment environment() const {
        const fs::path& f = folder_.path;
        return {{"HOME", (f / "home").string()},
                {"XDG_RUNTIME_DIR", (f / "runtime").string()},
                {"XDG_STATE_HOME", (f / "state").string()},
                {"XDG_CONFIG_HOME", (f / "config").string()},
                {"XDG_DATA_HOME", (f / "data").string()},
                {"DISPLAY", server_->display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (f / "no-bus").string()},
                {"USBMUXD_SOCKET_ADDRESS", "UNIX:" + (f / "no-usbmuxd").string()}};
    }

    // Whether the process runs the engine's queue: the launch sequence got that far.
    static bool engineRuns(pid_t pid) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = testing::readText(it->path() / "comm");
            if (name.rfind("kestrion.moteur", 0) == 0) return true;
        }
        return false;
    }

    // One start and end; empty when it went as a person expects.
    std::string runOnce(const char* which) {
        std::vector<std::string> command{program_.string()};
        if (asNobody_)
            command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        auto program = Process::start(command, environment());
        if (!program) return std::string(which) + ": not started";
        bool up = false;
        for (int turn = 0; turn < 1500 && !up; ++turn) {
            up = engineRuns(program->pid());
            if (!up && program->waitForExit(20ms)) return std::string(which) + ": ended by itself\n" + program->tail();
        }
        if (!up) return std::string(which) + ": the engine never started\n" + program->tail();
        program->signal(SIGTERM);
        // A hang keeps it far past this; the end itself waits at most 2 s for the engine.
        auto status = program->waitForExit(15s);
        if (!status) return std::string(which) + ": still running after SIGTERM\n" + program->tail();
        if (*status != 0)
            return std::string(which) + ": ended with " + std::to_string(*status) + "\n" + program->tail();
        return "";
    }

    std::unique_ptr<test::XServer> server_;
    testing::TempFolder folder_{"hostile"};
    fs::path program_;
    bool asNobody_ = false;
};

TEST_P(HostileFiles, TheProgramEndsAtOnceLosesNothingAndStartsAgain) {
    const Row row = GetParam();
    prepare(row);
    const PlaceInfo place = placeInfo(row.place);
    const fs::path path = folder_.path / place.path;
    const std::string before = whatIsAt(path);
    const std::string bytesBefore = row.kind == Kind::overCap ? fileText(path) : "";

    EXPECT_EQ(runOnce("first start"), "");
    EXPECT_EQ(runOnce("next start"), "");

    const std::string log = fileText(folder_.path / "state/kestrion/moteur-mac.log");
    switch (row.outcome) {
    case Outcome::same:
        if (row.place == Place::settings && row.kind == Kind::link) {
            // Written through: the link stays and its target keeps every key.
            EXPECT_TRUE(fs::is_symlink(path));
            auto json = nlohmann::json::parse(fileText(path.parent_path() / fs::read_symlink(path)), nullptr, false);
            EXPECT_EQ(json.value("keep", ""), "me") << json;
        } else {
            EXPECT_EQ(whatIsAt(path), before);
        }
        break;
    case Outcome::setAside: {
        int kept = 0;
        for (const auto& e : fs::directory_iterator(path.parent_path()))
            if (e.path().filename().string().rfind(path.filename().string() + ".bad-", 0) == 0 &&
                fileText(e.path()) == bytesBefore)
                ++kept;
        EXPECT_EQ(kept, 1) << "kept aside whole";
        EXPECT_NE(log.find("app : réglages trop grands"), std::string::npos) << log;
        break;
    }
    case Outcome::rotated: EXPECT_EQ(fileText(path.parent_path() / "moteur-mac.1.log"), bytesBefore); break;
    case Outcome::any: break;
    }
    if (row.place == Place::settings && row.kind != Kind::overCap && row.kind != Kind::link) {
        const auto said = [&](const std::string& text) {
            std::size_t n = 0;
            for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(said("app : réglages illisibles"), 2u) << "once a start\n" << log;
    }
}

std::vector<Row> rows() {
    std::vector<Row> out;
    const Kind all[] = {Kind::fifo, Kind::folder, Kind::link, Kind::unreadable, Kind::overCap};
    const Kind noCap[] = {Kind::fifo, Kind::folder, Kind::link, Kind::unreadable};
    for (Kind k : all) out.push_back({Place::settings, k, k == Kind::overCap ? Outcome::setAside : Outcome::same});
    for (Kind k : noCap) out.push_back({Place::settingsLock, k, Outcome::same});
    for (Kind k : noCap) out.push_back({Place::instanceLock, k, Outcome::same});
    for (Kind k : all) out.push_back({Place::autostartEntry, k, Outcome::same});
    for (Kind k : all) out.push_back({Place::log, k, k == Kind::overCap ? Outcome::rotated : Outcome::same});
    out.push_back({Place::previousLog, Kind::fifo, Outcome::any});
    out.push_back({Place::previousLog, Kind::folder, Outcome::same});
    for (Kind k : all) out.push_back({Place::configCache, k, Outcome::same});
    // The queue and the identifiers follow their own rules once read (rewritten, replaced).
    for (Kind k : all) out.push_back({Place::analyticsQueue, k, Outcome::any});
    for (Kind k : all) out.push_back({Place::analyticsId, k, Outcome::any});
    for (Kind k : all) out.push_back({Place::crashReport, k, Outcome::any});
    for (Kind k : all) out.push_back({Place::crashId, k, Outcome::any});
    for (Kind k : all) out.push_back({Place::infoPlist, k, Outcome::same});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Places, HostileFiles, ::testing::ValuesIn(rows()), [](const auto& p) {
    return std::string(placeInfo(p.param.place).name) + kindName(p.param.kind);
});

} // namespace
} // namespace kestrion::e2e
