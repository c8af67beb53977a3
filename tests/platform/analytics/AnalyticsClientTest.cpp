#include "platform/analytics/AnalyticsClient.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "support/TestFiles.h"
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackPlainHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sys/stat.h>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Lines final : public SystemLog {
public:
    void write(const std::string& text) override {
        std::lock_guard g(m_);
        lines_.push_back(text);
    }
    std::vector<std::string> take() {
        std::lock_guard g(m_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

struct Rig {
    TempFolder folder{"analytics"};
    ManualDispatcher dispatcher;
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    int status = 200;
    LoopbackHttpServer server{[this](const HttpExchange&) {
        HttpReply r;
        r.status = status;
        return r;
    }};
    AnalyticsConfiguration config;
    std::unique_ptr<AnalyticsClient> client;

    Rig() {
        config.apiKey = "key";
        config.eventsURL = server.url("/2/httpapi");
        config.storageFolder = folder.path;
    }
    AnalyticsClient& start() {
        client = std::make_unique<AnalyticsClient>(config, std::make_shared<LoopbackPlainHttp>(),
                                                   dispatcher.makeQueue("kestrion.amplitude"), log, dispatcher.clock());
        dispatcher.runUntilIdle();
        return *client;
    }
    void track(int n, const std::string& padding = "") {
        client->track("e" + std::to_string(n), {{"pad", AnalyticsValue(padding)}});
        dispatcher.runUntilIdle();
    }
    fs::path queueFile() const { return folder.path / "events.jsonl"; }
    // The event types stored on disk, oldest first.
    std::vector<std::string> stored() const {
        std::vector<std::string> out;
        std::ifstream in(queueFile());
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["event_type"]);
        return out;
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& ex : server.received()) {
            const json batch = json::parse(ex.body);
            for (const auto& e : batch["events"]) out.push_back(e["event_type"]);
        }
        return out;
    }
};

std::vector<std::string> names(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("e" + std::to_string(i));
    return out;
}

TEST(AnalyticsClient, EachEventIsAppendedTheFileIsNotWrittenWhole) {
    Rig rig;
    rig.start();
    rig.track(0);
    struct stat first {};
    ASSERT_EQ(::stat(rig.queueFile().c_str(), &first), 0);
    for (int i = 1; i < 10; ++i) rig.track(i);
    struct stat later {};
    ASSERT_EQ(::stat(rig.queueFile().c_str(), &later), 0);
    // Written in place: a whole rewrite would have renamed a new file over it.
    EXPECT_EQ(later.st_ino, first.st_ino);
    EXPECT_EQ(rig.stored(), names(0, 10));
    EXPECT_EQ(rig.server.hits(), 0u);

    // Sent: the queue leaves the file, written whole once.
    rig.client->flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.sent(), names(0, 10));
    EXPECT_TRUE(rig.stored().empty());

    // The next run finds what was queued and not sent.
    for (int i = 10; i < 13; ++i) rig.track(i);
    rig.client.reset();
    rig.config.flushEventsOnClose = false;
    rig.start();
    rig.client->flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.sent(), names(0, 13));
}

TEST(AnalyticsClient, TheQueueKeepsToTheConfiguredCountOldestFirstOneLineATrim) {
    Rig rig;
    rig.config.offline = true;
    rig.config.maxQueuedEventCount = 100;
    rig.start();
    for (int i = 0; i < 150; ++i) rig.track(i);
    // Past 100 it goes down to 90: at the 101st, 112th, 123rd, 134th and 145th event.
    const std::string line = "amplitude : file d\xE2\x80\x99"
                             "attente pleine, 11 \xC3\xA9v\xC3\xA9nements les plus anciens abandonn\xC3\xA9s";
    EXPECT_EQ(rig.log->take(), std::vector<std::string>(5, line));
    EXPECT_EQ(rig.stored(), names(55, 150));
    EXPECT_EQ(rig.server.hits(), 0u);
}

TEST(AnalyticsClient, WithoutACountTheQueueKeepsToItsCeilingInBytes) {
    Rig rig;
    rig.config.offline = true;
    rig.config.maxQueuedEventCount = -1;
    rig.start();
    const std::string padding(64 * 1024, 'p');
    const int events = static_cast<int>(2 * AnalyticsClient::maxQueuedBytes / padding.size());
    for (int i = 0; i < events; ++i) rig.track(i, padding);
    EXPECT_LE(fs::file_size(rig.queueFile()), AnalyticsClient::maxQueuedBytes);
    auto kept = rig.stored();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "e" + std::to_string(events - 1));
    EXPECT_GT(kept.size(), 40u);
    auto lines = rig.log->take();
    ASSERT_FALSE(lines.empty());
    // Each trim makes room for a tenth of the ceiling: not a line (and a whole write) per event.
    EXPECT_LE(lines.size(), static_cast<std::size_t>(events) / 6);
    for (const auto& l : lines) EXPECT_NE(l.find("les plus anciens abandonn"), std::string::npos) << l;
}

TEST(AnalyticsClient, AfterAFailureAutomaticFlushesWaitLongerEachTime) {
    Rig rig;
    rig.status = 503;
    rig.config.flushQueueSize = 30;
    rig.config.flushInterval = 30s;
    rig.start();
    for (int i = 0; i < 30; ++i) rig.track(i);
    EXPECT_EQ(rig.server.hits(), 1u);
    // Every new event would have tried again at once.
    for (int i = 30; i < 50; ++i) rig.track(i);
    EXPECT_EQ(rig.server.hits(), 1u);
    // 30 s after the failure, then 60 s, then 120 s.
    const std::pair<std::chrono::seconds, std::size_t> steps[] = {{29s, 1}, {1s, 2},  {30s, 2},
                                                                  {30s, 3}, {90s, 3}, {30s, 4}};
    for (const auto& [by, hits] : steps) {
        rig.dispatcher.advance(by);
        EXPECT_EQ(rig.server.hits(), hits) << by.count();
    }
    // One asked for goes at once; a success ends the waits.
    rig.status = 200;
    rig.client->flush();
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.server.hits(), 5u);
    for (int i = 50; i < 80; ++i) rig.track(i);
    EXPECT_EQ(rig.server.hits(), 6u);
}

TEST(AnalyticsClient, TheOlderStoredQueueIsTakenOverWhenAsked) {
    const std::string legacy = R"([{"event_type": "old1"}, {"event_type": "old2"}, {"no": "type"}])";
    {
        Rig rig;
        std::ofstream(rig.folder.path / "events.json") << legacy;
        rig.start();
        EXPECT_FALSE(fs::exists(rig.folder.path / "events.json"));
        EXPECT_EQ(rig.stored(), (std::vector<std::string>{"old1", "old2"}));
        rig.track(0);
        rig.client->flush();
        rig.dispatcher.runUntilIdle();
        EXPECT_EQ(rig.sent(), (std::vector<std::string>{"old1", "old2", "e0"}));
    }
    {
        Rig rig;
        rig.config.migrateLegacyData = false;
        std::ofstream(rig.folder.path / "events.json") << legacy;
        rig.start();
        rig.track(0);
        rig.client->flush();
        rig.dispatcher.runUntilIdle();
        EXPECT_EQ(rig.sent(), (std::vector<std::string>{"e0"}));
        EXPECT_EQ(fileText(rig.folder.path / "events.json"), legacy);
    }
}

TEST(AnalyticsClient, ALineCutByACrashIsLeftOutAndTheRestKept) {
    Rig rig;
    std::ofstream(rig.queueFile()) << R"({"event_type":"a"})"
                                   << "\n"
                                   << R"({"event_type":"b"})"
                                   << "\n"
                                   << R"({"event_ty)";
    rig.start();
    EXPECT_EQ(rig.stored(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(rig.log->take().empty());
}

TEST(AnalyticsClient, AQueueFileThatIsNoFileIsReplacedNotWaitedOn) {
    Rig rig;
    ASSERT_EQ(::mkfifo(rig.queueFile().c_str(), 0600), 0);
    rig.start();
    rig.track(0);
    EXPECT_TRUE(fs::is_regular_file(rig.queueFile()));
    EXPECT_EQ(rig.stored(), (std::vector<std::string>{"e0"}));
    auto lines = rig.log->take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "amplitude : file d\xE2\x80\x99"
                        "attente illisible, recommenc\xC3\xA9"
                        "e"),
              lines.end());
}

TEST(AnalyticsClient, FieldsLeftUntrackedNeverLeave) {
    Rig rig;
    rig.config.disabledTrackingFields = {"os_name", "platform"};
    rig.start();
    rig.track(0);
    rig.client->flush();
    rig.dispatcher.runUntilIdle();
    ASSERT_EQ(rig.server.hits(), 1u);
    json event = json::parse(rig.server.received()[0].body)["events"][0];
    EXPECT_FALSE(event.contains("os_name"));
    EXPECT_FALSE(event.contains("platform"));
    EXPECT_TRUE(event.contains("device_id"));
}

} // namespace
