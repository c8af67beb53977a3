#include "kit/RemoteConfigCenter.h"
#include "kit/RemoteConfigStore.h"
#include "kit/support/RecordingSink.h"
#include "support/TestFiles.h"
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackPlainHttp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <condition_variable>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A decodable document of exactly `size` bytes.
std::string documentOfSize(std::size_t size, int version) {
    std::string head = "{\"version\": " + std::to_string(version) + ", \"pad\": \"";
    std::string tail = "\"}";
    // size must be at least the length of head plus tail, or the unsigned subtraction wraps
    // around. For size 65536 and version 6, head takes 23 bytes and tail 2, which leaves 65511
    // bytes of padding.
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

struct Rig {
    TempFolder dir{"config"};
    fs::path cache = dir.path / "nested" / "kestrion" / "config.json";
    HttpReply reply;
    LoopbackHttpServer server{[this](const HttpExchange&) { return reply; }};
    RemoteConfigStore store{server.url("/config.json"), cache, 2s, std::make_shared<LoopbackPlainHttp>()};
};

ResolvedConfig version(std::int64_t v, ConfigSource source) {
    RemoteConfig c;
    c.version = v;
    return {c, source};
}

TEST(RemoteConfigStore, AGoodAnswerIsCachedByteForByte) {
    Rig rig;
    // 65536 bytes is the largest body accepted; the next test refuses one byte more.
    rig.reply.body = documentOfSize(65536, 6);
    ResolvedConfig r = rig.store.fetch();
    EXPECT_EQ(r, version(6, ConfigSource::remote));
    EXPECT_EQ(fileText(rig.cache), rig.reply.body);
    // The mask leaves out file type bits, and the comparison is exact: group and others must have
    // no access at all.
    EXPECT_EQ(fs::status(rig.cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(rig.store.loadCache(), version(6, ConfigSource::cache));
    auto seen = rig.server.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/config.json");
}

TEST(RemoteConfigStore, TheFetchAsksForHttpsOnly) {
    Rig rig;
    rig.reply.body = R"({"version": 6})";
    auto seen = std::make_shared<LoopbackPlainHttp>();
    RemoteConfigStore store(rig.server.url("/config.json"), rig.cache, 2s, seen);
    EXPECT_EQ(store.fetch(), version(6, ConfigSource::remote));
    EXPECT_EQ(seen->httpsAsked(), 1);
    // Over the HTTP layer itself, a plain address reaches nothing.
    RemoteConfigStore plain(rig.server.url("/config.json"), rig.cache, 2s, std::make_shared<CurlHttpClient>());
    EXPECT_EQ(plain.fetch(), version(6, ConfigSource::cache));
    EXPECT_EQ(rig.server.hits(), 1u);
}

TEST(RemoteConfigStore, EveryBadAnswerFallsBackToTheCacheUntouched) {
    const std::string cached = R"({"version": 5})";
    struct Case {
        const char* what;
        HttpReply reply;
    };
    auto with = [](int status, std::string body, bool chunked = false) {
        HttpReply r;
        r.status = status;
        r.body = std::move(body);
        r.chunkedAndHang = chunked;
        return r;
    };
    const std::vector<Case> cases = {
        {"503", with(503, R"({"version": 9})")},
        {"204", with(204, "")},
        {"302", with(302, R"({"version": 9})")},
        {"empty", with(200, "")},
        {"malformed", with(200, R"({"version": 9)")},
        {"wrong type", with(200, R"({"version": "9"})")},
        {"65,537 bytes", with(200, documentOfSize(65537, 9))},
        {"65,537 bytes still arriving", with(200, documentOfSize(65537, 9), true)},
    };
    for (const auto& c : cases) {
        Rig rig;
        writeText(rig.cache, cached);
        rig.reply = c.reply;
        EXPECT_EQ(rig.store.fetch(), version(5, ConfigSource::cache)) << c.what;
        EXPECT_EQ(fileText(rig.cache), cached) << c.what;
    }
}

TEST(RemoteConfigStore, NoCacheFileFallsBackToTheBuiltInValues) {
    TempFolder dir{"config"};
    HttpReply reply;
    reply.silent = true;
    LoopbackHttpServer silent([&](const HttpExchange&) { return reply; });
    // A time-out, a closed port, no host at all.
    const std::string urls[] = {silent.url("/config.json"),
                                "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/config.json",
                                ""};
    for (const auto& url : urls) {
        RemoteConfigStore store(url, std::nullopt, 300ms, std::make_shared<LoopbackPlainHttp>());
        EXPECT_EQ(store.fetch(), ResolvedConfig::builtIn()) << url;
        RemoteConfigStore cached(url, dir.path / "config.json", 300ms, std::make_shared<LoopbackPlainHttp>());
        EXPECT_EQ(cached.fetch(), ResolvedConfig::builtIn()) << url;
    }
    EXPECT_TRUE(fs::is_empty(dir.path));

    // A good answer with no cache file writes nothing anywhere.
    HttpReply good;
    good.body = R"({"version": 2})";
    LoopbackHttpServer server([&](const HttpExchange&) { return good; });
    RemoteConfigStore store(server.url("/config.json"), std::nullopt, 2s, std::make_shared<LoopbackPlainHttp>());
    EXPECT_EQ(store.fetch(), version(2, ConfigSource::remote));
}

TEST(RemoteConfigStore, AnUnreadableCacheGivesTheBuiltInValues) {
    TempFolder dir{"config"};
    // The oversized text is a valid document with version 3, so the cache is held to the same size
    // limit as an answer from the server.
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "garbage"}, {"no version", "{}"}, {"too large", documentOfSize(65537, 3)}};
    for (const auto& [what, text] : cases) {
        writeText(dir.path / "config.json", text);
        RemoteConfigStore store("", dir.path / "config.json", 1s);
        EXPECT_EQ(store.loadCache(), ResolvedConfig::builtIn()) << what;
    }
    fs::remove(dir.path / "config.json");
    // A folder at the cache path exists but cannot be read as a file; loadCache has to treat it
    // like any other unusable cache.
    fs::create_directory(dir.path / "config.json");
    EXPECT_EQ(RemoteConfigStore("", dir.path / "config.json", 1s).loadCache(), ResolvedConfig::builtIn());
}

TEST(RemoteConfigStore, DefaultsNameNoHostAndTheDataFolder) {
    EXPECT_EQ(RemoteConfigStore::defaultURL(), "");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The test needs this variable in its environment. ASSERT stops here when it is unset, before
    // a null pointer could reach fs::path.
    ASSERT_TRUE(xdg);
    EXPECT_EQ(RemoteConfigStore::defaultCacheFile(), fs::path(xdg) / "kestrion" / "config.json");
}

// Records what the center tells its observers. The callback captures this, so a rig must stay
// where it was built.
struct CenterRig {
    RemoteConfigCenter center;
    std::vector<ResolvedConfig> heard;
    CenterRig() {
        center.observe([this](const ResolvedConfig& r) { heard.push_back(r); });
    }
};

TEST(RemoteConfigCenter, ObserversHearChangesOfConfigOrSourceOnly) {
    CenterRig rig;
    rig.center.apply(ResolvedConfig::builtIn());
    // The built-in values are already in force in a new center, so applying them is no change.
    EXPECT_TRUE(rig.heard.empty());
    rig.center.apply(version(6, ConfigSource::cache));
    rig.center.apply(version(6, ConfigSource::remote));
    // The same version from a new source counted as a change just above; this exact repeat does
    // not, so three entries are expected from four calls.
    rig.center.apply(version(6, ConfigSource::remote));
    rig.center.apply(version(7, ConfigSource::remote));
    EXPECT_EQ(rig.heard, (std::vector<ResolvedConfig>{version(6, ConfigSource::cache), version(6, ConfigSource::remote),
                                                      version(7, ConfigSource::remote)}));
    EXPECT_EQ(rig.center.current(), version(7, ConfigSource::remote));

    // An observer added later hears only the next change.
    std::vector<ResolvedConfig> late;
    rig.center.observe([&](const ResolvedConfig& r) { late.push_back(r); });
    EXPECT_TRUE(late.empty());
    rig.center.apply(version(8, ConfigSource::remote));
    EXPECT_EQ(late, (std::vector<ResolvedConfig>{version(8, ConfigSource::remote)}));
}

TEST(RemoteConfigCenter, AnObserverMayApplyAndStillHearsInOrder) {
    RemoteConfigCenter center;
    std::vector<std::int64_t> heard;
    center.observe([&](const ResolvedConfig& r) {
        heard.push_back(r.config.version);
        // This nested call must return while the outer delivery is still running, so apply cannot
        // hold a plain mutex across its callbacks. The new value is stored at once: current()
        // already gives 2 while the callback for 1 is unfinished.
        if (r.config.version == 1) center.apply(version(2, ConfigSource::remote));
        EXPECT_EQ(center.current().config.version, 2);
    });
    center.apply(version(1, ConfigSource::remote));
    EXPECT_EQ(heard, (std::vector<std::int64_t>{1, 2}));
}

// The callback for 1 waits until apply(2) has returned, so that apply must not wait for the
// running delivery, or both threads would hang. It must not deliver 2 itself either, as 2 would
// then be recorded before 1. The value is left for the thread that is already delivering.
TEST(RemoteConfigCenter, AValueAppliedWhileAnotherIsDeliveredIsHeardAfterIt) {
    RemoteConfigCenter center;
    std::mutex m;
    std::condition_variable cv;
    bool secondApplied = false;
    std::vector<std::int64_t> heard;
    center.observe([&](const ResolvedConfig& r) {
        if (r.config.version == 1) {
            // Hold the first delivery until the second value has been applied.
            std::unique_lock g(m);
            cv.wait(g, [&] { return secondApplied; });
        }
        std::lock_guard g(m);
        heard.push_back(r.config.version);
    });
    std::thread first([&] { center.apply(version(1, ConfigSource::remote)); });
    // The second apply starts once the first is inside its delivery.
    while (center.current().config.version != 1) std::this_thread::yield();
    std::thread second([&] {
        center.apply(version(2, ConfigSource::remote));
        std::lock_guard g(m);
        // The flag is set under the mutex, so the waiting callback cannot miss the notification
        // between testing the flag and going to sleep.
        secondApplied = true;
        cv.notify_all();
    });
    first.join();
    second.join();
    EXPECT_EQ(heard, (std::vector<std::int64_t>{1, 2}));
}

struct RefreshRig {
    TempFolder dir{"config"};
    fs::path cache = dir.path / "config.json";
    HttpReply reply;
    LoopbackHttpServer server{[this](const HttpExchange&) { return reply; }};
    MemoryDefaults defaults;
    Telemetry hub;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    CenterRig center;
    RefreshRig() {
        hub.configure({sink}, defaults, [] { return std::chrono::system_clock::now(); });
    }
    ResolvedConfig refresh(std::string url) {
        RemoteConfigStore store(std::move(url), cache, 2s, std::make_shared<LoopbackPlainHttp>());
        return center.center.refresh(store, hub);
    }
};

TEST(RemoteConfigCenter, RefreshPutsTheCacheInForceThenTheFetchAndReportsOnce) {
    RefreshRig rig;
    writeText(rig.cache, R"({"version": 5})");
    rig.reply.body = R"({"version": 6})";
    EXPECT_EQ(rig.refresh(rig.server.url("/config.json")), version(6, ConfigSource::remote));
    EXPECT_EQ(rig.center.heard,
              (std::vector<ResolvedConfig>{version(5, ConfigSource::cache), version(6, ConfigSource::remote)}));
    auto entries = rig.sink->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<TelemetryEvent>(entries[0]), TelemetryEvent::configApplied(6, ConfigSource::remote));
    EXPECT_EQ(std::get<TelemetryUserProperty>(entries[1]), TelemetryUserProperty::configVersion(6));
    EXPECT_EQ(fileText(rig.cache), rig.reply.body);
}

TEST(RemoteConfigCenter, RefreshAgainstAFailingServerKeepsTheCacheAndTellsOnce) {
    RefreshRig rig;
    writeText(rig.cache, R"({"version": 5})");
    rig.reply.status = 503;
    EXPECT_EQ(rig.refresh(rig.server.url("/config.json")), version(5, ConfigSource::cache));
    // The failed fetch falls back to the same version 5 from the cache that was applied first, so
    // the center sees no change and the observer is called once.
    EXPECT_EQ(rig.center.heard, (std::vector<ResolvedConfig>{version(5, ConfigSource::cache)}));
    EXPECT_EQ(rig.sink->events(), (std::vector<TelemetryEvent>{TelemetryEvent::configApplied(5, ConfigSource::cache)}));
}

TEST(RemoteConfigCenter, RefreshWithNothingAnywhereReportsTheBuiltInValues) {
    RefreshRig rig;
    rig.center.center.apply(version(3, ConfigSource::remote));
    rig.center.heard.clear();
    EXPECT_EQ(rig.refresh("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/config.json"),
              ResolvedConfig::builtIn());
    EXPECT_EQ(rig.center.heard, (std::vector<ResolvedConfig>{ResolvedConfig::builtIn()}));
    EXPECT_EQ(rig.sink->events(),
              (std::vector<TelemetryEvent>{TelemetryEvent::configApplied(0, ConfigSource::builtIn)}));
    EXPECT_EQ(rig.sink->events()[0].properties().at("source"), TelemetryValue::text("default"));
}

} // namespace
