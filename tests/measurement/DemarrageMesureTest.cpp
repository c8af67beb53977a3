/*
 * Runs DemarrageMesure, the measurement start-up, over a made-up Info.plist, a temp folder and
 * loopback servers. Log lines and the creation of the sink and the store all land in one list,
 * Rig::order, so a single comparison checks both what happened and in which order. A test prepares
 * the files and the plist, calls demarrerMesure for the whole start-up or
 * demarrerRapportsDePlantage for the crash part alone, then runs the dispatcher to let uploads and
 * the refresh finish. Most tests use manual queues; the one about uploads blocking the
 * configuration puts real threads behind two of them.
 */
#include "Kestrion/measurement/DemarrageMesure.h"
#include "measurement/support/MeasurementTestSupport.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/http/CurlHttpClient.h"
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackPlainHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>

using namespace kestrion;
using namespace kestrion::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* const allOff =
    "pencil,multi_device,gestures,key_bar,mac_sound,annotation,teleprompter,headless_mac,mac_as_display,ipad_to_mac,"
    "shared_input";

// Has no Endpoint, so the crash service starts but uploads nothing. Tests about uploads replace
// this file through crashEndpoint.
const std::string crashPlist = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>ApplicationID</key><string>test-app</string></dict></plist>)";

// Records log lines and the start-up's other steps in one list.
class OrderLog final : public SystemLog {
public:
    // Keeps a reference, so the list must outlive the log; Rig declares order above journal for
    // that.
    explicit OrderLog(std::vector<std::string>& order) : order_(order) {}
    void write(const std::string& text) override { order_.push_back(text); }

private:
    std::vector<std::string>& order_;
};

// The start-up borrows defaults, hub, centre and crash by pointer. They are declared above startUp
// so that it is destroyed first, while they still exist.
struct Rig {
    TempFolder dir{"measure"};
    ManualDispatcher dispatcher;
    std::vector<std::string> order;
    MemoryDefaults defaults;
    Telemetry hub;
    RemoteConfigCenter centre;
    CrashReporter crash;
    // Copied out at each request, so a test may change it after the constructor and before the
    // start.
    HttpReply configReply;
    LoopbackHttpServer configServer{[this](const HttpExchange&) { return configReply; }};
    LoopbackHttpServer eventsServer{[](const HttpExchange&) { return HttpReply{}; }};
    std::shared_ptr<OrderLog> journal = std::make_shared<OrderLog>(order);
    int sinksMade = 0;
    // Taken at the moment the store is made: true only if "telemetry.installedAt" was already in
    // the defaults by then.
    bool installedBeforeStore = false;
    std::shared_ptr<LoopbackPlainHttp> crashHttp = std::make_shared<LoopbackPlainHttp>();
    std::unique_ptr<DemarrageMesure> startUp;

    // Must be called before the start-up reads the resource. It truncates whatever plist the
    // constructor wrote and puts one with an endpoint in its place.
    void crashEndpoint(const std::string& url) {
        std::ofstream(dir.path / "resources" / "crash-reporter.plist", std::ios::trunc)
            << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>ApplicationID</key><string>a</string>)"
            << "<key>Endpoint</key><string>" << url << "</string></dict></plist>";
    }
    // Leaves a report as an earlier crash would; it has to be on disk before the crash part
    // starts.
    void report(const std::string& name, const std::string& text) {
        fs::create_directories(dir.path / "crash-reports");
        std::ofstream(dir.path / "crash-reports" / name) << text;
    }
    // Matches a whole line, not a part of one.
    bool logged(const std::string& line) const { return std::find(order.begin(), order.end(), line) != order.end(); }

    // By default this gives a bundle with a crash resource and no receipt. The servers and the
    // order list are members, so they are ready before the body runs.
    explicit Rig(PlistDictionary info, bool withCrashResource = true, std::optional<fs::path> receipt = std::nullopt,
                 const std::function<void(DemarrageMesure::Environnement&)>& adjust = nullptr) {
        fs::create_directories(dir.path / "resources");
        if (withCrashResource) std::ofstream(dir.path / "resources" / "crash-reporter.plist") << crashPlist;
        configReply.body = R"({"version": 6, "features": {"pencil": true}})";
        DemarrageMesure::Environnement env;
        env.bundle = BundleInfo(std::move(info), dir.path / "resources", receipt);
        env.defaults = &defaults;
        env.telemetry = &hub;
        env.centre = &centre;
        env.journal = journal;
        env.main = &dispatcher.main();
        env.background = dispatcher.makeQueue("kestrion.mesure");
        env.uploads = dispatcher.makeQueue("kestrion.plantages");
        // Puts the key into the list as it was handed over, so tests see it after trimming. No
        // "sink" entry means that no sink was asked for.
        env.makeSink = [this](const std::string& key) {
            ++sinksMade;
            order.push_back("sink " + key);
            AmplitudeSink::Environment e;
            e.eventsHost = "127.0.0.1";
            e.eventsURL = eventsServer.url("/2/httpapi");
            e.storageFolder = dir.path / "analytics";
            e.worker = dispatcher.makeQueue("kestrion.amplitude");
            e.logger = journal;
            e.clock = &dispatcher.clock();
            e.makeSession = [] { return std::make_shared<LoopbackPlainHttp>(); };
            return std::make_shared<AmplitudeSink>(key, std::move(e));
        };
        env.makeStore = [this] {
            order.push_back("store");
            installedBeforeStore = defaults.value("telemetry.installedAt").has_value();
            return std::make_shared<RemoteConfigStore>(configServer.url("/config.json"), dir.path / "config.json", 2s,
                                                       std::make_shared<LoopbackPlainHttp>());
        };
        env.crash = &crash;
        env.crashFolder = dir.path / "crash-reports";
        env.crashHttp = crashHttp;
        // A fixed time keeps the start-up's dates independent of the day the test runs.
        env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        // Runs last, just before the environment is moved away, so a test can override any field
        // set above.
        if (adjust) adjust(env);
        startUp = std::make_unique<DemarrageMesure>(std::move(env));
    }
};

// Sending switched on, with a usable key unless the test passes another.
PlistDictionary on(const char* key = "k3y") { return {{"KestrionMesure", "YES"}, {"KestrionAmplitudeKey", key}}; }

TEST(DemarrageMesure, TheSendingSwitch) {
    struct Case {
        const char* what;
        std::optional<PlistValue> value;
        bool on;
    };
    // Only the text YES counts, in any case and with nothing around it. A plist Boolean true, the
    // number 1 and "YES " all leave sending off, so a badly typed value fails towards silence.
    const Case cases[] = {
        {"YES", PlistValue("YES"), true},
        {"yes", PlistValue("yes"), true},
        {"yEs", PlistValue("yEs"), true},
        {"blank before", PlistValue(" YES"), false},
        {"blank after", PlistValue("YES "), false},
        {"newline", PlistValue("YES\n"), false},
        {"1", PlistValue("1"), false},
        {"true", PlistValue("true"), false},
        {"Boolean", PlistValue(true), false},
        {"integer", PlistValue(1), false},
        {"NO", PlistValue("NO"), false},
        {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        PlistDictionary info;
        // Set only when the case has a value: "missing" needs the entry to be absent, not empty.
        if (c.value) info["KestrionMesure"] = *c.value;
        Rig rig(info);
        EXPECT_EQ(rig.startUp->mesureVoulue(), c.on) << c.what;
        EXPECT_FALSE(rig.startUp->estVersionDeTest());
    }
    // Both bundles below say YES and differ only in the receipt's file name. The name
    // sandboxReceipt marks a test version, and that overrides the switch.
    Rig sandbox(on(), true, fs::path("/receipts/sandboxReceipt"));
    EXPECT_TRUE(sandbox.startUp->estVersionDeTest());
    EXPECT_FALSE(sandbox.startUp->mesureVoulue());
    Rig store(on(), true, fs::path("/receipts/receipt"));
    EXPECT_FALSE(store.startUp->estVersionDeTest());
    EXPECT_TRUE(store.startUp->mesureVoulue());
}

TEST(DemarrageMesure, InfoPlistValuesAreTrimmedAndUnexpandedOnesIgnored) {
    struct Case {
        PlistValue value;
        std::optional<std::string> expected;
    };
    // Trimming comes first, then the check for "$(" at the very start. So "  $(X)" is dropped as
    // unexpanded, while "$X" and "a$(b)" are kept, and text that trims to nothing counts as no
    // value. White space inside the text stays.
    const Case cases[] = {
        {PlistValue(" \t key \n"), "key"},
        {PlistValue("$(AMPLITUDE_KEY)"), std::nullopt},
        {PlistValue("  $(X)"), std::nullopt},
        {PlistValue("$X"), "$X"},
        {PlistValue("a$(b)"), "a$(b)"},
        {PlistValue(""), std::nullopt},
        {PlistValue(" \n "), std::nullopt},
        {PlistValue(7), std::nullopt},
        // Unicode's white space too: no-break, ideographic and thin spaces, the line separator, NEL.
        {PlistValue("\u00A0key\u2028"), "key"},
        {PlistValue("\u3000 k e y\u2009\u0085"), "k e y"},
        {PlistValue("\u00A0\u202F"), std::nullopt},
        {PlistValue("\u00A0$(AMPLITUDE_KEY)"), std::nullopt},
        // A zero-width space is no white space: it stays, as everything between.
        {PlistValue("\u200Bkey"), "\u200Bkey"},
    };
    for (const auto& c : cases) {
        Rig rig({{"KestrionAmplitudeKey", c.value}});
        EXPECT_EQ(rig.startUp->valeurInfoPlist("KestrionAmplitudeKey"), c.expected);
    }
    Rig none({});
    EXPECT_EQ(none.startUp->valeurInfoPlist("KestrionAmplitudeKey"), std::nullopt);
}

TEST(DemarrageMesure, SendingOnRunsEveryStepInOrderOnce) {
    // The blanks around the key are there to be trimmed: the list below expects "sink k3y".
    Rig rig(on(" k3y \n"));
    rig.startUp->demarrerMesure(true, false);
    // Checked before the dispatcher runs, so the install date and the store both belong to the
    // call itself, not to queued work.
    EXPECT_TRUE(rig.installedBeforeStore);
    rig.dispatcher.runUntilIdle();
    // The last line needs the answer to the configuration request, so it comes only once the
    // queues have run; the four before it are the start-up's own.
    EXPECT_EQ(rig.order, (std::vector<std::string>{
                             "sink k3y",
                             "mesure : envoi r\xC3\xA9"
                             "el, Amplitude allum\xC3\xA9",
                             "plantages : service de plantages d\xC3\xA9marr\xC3\xA9",
                             "store",
                             std::string("r\xC3\xA9glages : version 6, source remote, \xC3\xA9teintes ") + allOff,
                         }));
    ASSERT_TRUE(rig.startUp->puitsAmplitude());
    EXPECT_TRUE(rig.crash.isConfigured());
    EXPECT_EQ(rig.centre.current().config.version, 6);
    EXPECT_EQ(rig.configServer.hits(), 1u);

    // The flush of step 8 carried "mac_app_opened" and the refresh's report.
    auto batches = rig.eventsServer.received();
    std::vector<std::string> names;
    // Gathered over all batches, because the test does not fix how many requests the events are
    // split into.
    for (const auto& b : batches) {
        auto batch = nlohmann::json::parse(b.body);
        for (const auto& e : batch["events"]) names.push_back(e["event_type"]);
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "mac_app_opened");
    auto firstBatch = nlohmann::json::parse(batches[0].body);
    // Follows the first argument of demarrerMesure, true here. first_launch is true because the
    // Rig's defaults start empty.
    EXPECT_EQ(firstBatch["events"][0]["event_properties"]["launched_at_login"], true);
    EXPECT_EQ(firstBatch["events"][0]["event_properties"]["first_launch"], true);

    // A second call does nothing at all.
    auto before = rig.order;
    // The queues are run again before comparing, so work posted by a second start would show as
    // well, not just its direct log lines.
    rig.startUp->demarrerMesure(false, false);
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(rig.order, before);
    EXPECT_EQ(rig.sinksMade, 1);
    EXPECT_EQ(rig.configServer.hits(), 1u);
}

TEST(DemarrageMesure, SendingOffStartsNothingButStillRecordsTheLaunch) {
    // Off in two ways: an explicit NO, although a key is present, and an empty Info.plist.
    for (auto info : {PlistDictionary{{"KestrionMesure", "NO"}, {"KestrionAmplitudeKey", "k3y"}}, PlistDictionary{}}) {
        Rig rig(info);
        rig.startUp->demarrerMesure(false, false);
        rig.dispatcher.runUntilIdle();
        EXPECT_EQ(rig.order, (std::vector<std::string>{
                                 "mesure : envoi coup\xC3\xA9, Amplitude \xC3\xA9teint",
                                 "plantages : envoi non demand\xC3\xA9, service de plantages non d\xC3\xA9marr\xC3\xA9",
                                 "store",
                                 "r\xC3\xA9glages : non lus (envoi coup\xC3\xA9), valeurs par d\xC3\xA9"
                                 "faut de l'app",
                             }));
        EXPECT_EQ(rig.sinksMade, 0);
        EXPECT_FALSE(rig.startUp->puitsAmplitude());
        EXPECT_FALSE(rig.crash.isConfigured());
        // The install date is written even with sending off, and still before the store is made.
        EXPECT_TRUE(rig.installedBeforeStore);
        // The store exists but is not asked to refresh, so the centre keeps the built-in
        // configuration.
        EXPECT_EQ(rig.configServer.hits(), 0u);
        EXPECT_EQ(rig.centre.current(), ResolvedConfig::builtIn());
    }
}

TEST(DemarrageMesure, SendingOnWithoutAKeyStillStartsCrashesAndTheRefresh) {
    // Three keys that come to no value: empty, blank, and a placeholder that was never expanded.
    // Each turns off the sink alone; sending itself stays on.
    for (const char* key : {"", "  ", "$(KESTRION_AMPLITUDE_KEY)"}) {
        Rig rig(on(key));
        // The refresh fails and the fresh folder has no cached config.json, so the settings line
        // must report version 0 from the defaults.
        rig.configReply.status = 503;
        rig.startUp->demarrerMesure(false, false);
        rig.dispatcher.runUntilIdle();
        EXPECT_EQ(rig.order, (std::vector<std::string>{
                                 "mesure : envoi r\xC3\xA9"
                                 "el, Amplitude \xC3\xA9teint",
                                 "plantages : service de plantages d\xC3\xA9marr\xC3\xA9",
                                 "store",
                                 std::string("r\xC3\xA9glages : version 0, source default, \xC3\xA9teintes ") + allOff,
                             }))
            << key;
        EXPECT_EQ(rig.sinksMade, 0);
    }
}

TEST(DemarrageMesure, ACrashResourceThatCannotServeInstallsNothing) {
    // Every refusal below ends with this text; what comes before it gives the cause.
    const std::string notStarted = ", service de plantages non d\xC3\xA9marr\xC3\xA9";
    {
        Rig rig(on(), /*withCrashResource=*/false);
        rig.startUp->demarrerRapportsDePlantage(true, false);
        // The dispatcher is not run in this test: the refusal is logged during the call.
        EXPECT_EQ(rig.order,
                  std::vector<std::string>{"plantages : fichier crash-reporter.plist absent de l'app" + notStarted});
        EXPECT_FALSE(rig.crash.isConfigured());
    }
    {
        Rig rig(on());
        std::ofstream(rig.dir.path / "resources" / "crash-reporter.plist", std::ios::trunc) << "not a plist";
        rig.startUp->demarrerRapportsDePlantage(true, false);
        ASSERT_EQ(rig.order.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix check. The reason
        // between the brackets is left open, since its wording is not fixed here.
        EXPECT_EQ(rig.order[0].rfind("plantages : fichier crash-reporter.plist illisible (", 0), 0u) << rig.order[0];
        EXPECT_TRUE(rig.order[0].ends_with(notStarted));
        EXPECT_FALSE(rig.crash.isConfigured());
    }
    {
        Rig rig(on());
        // A plain file already has the folder's name, so the reports folder cannot be created and
        // configuring fails, although the plist is good.
        std::ofstream(rig.dir.path / "crash-reports") << "a file where the folder should be";
        rig.startUp->demarrerRapportsDePlantage(true, false);
        ASSERT_EQ(rig.order.size(), 1u);
        EXPECT_EQ(rig.order[0].rfind("plantages : configuration impossible (", 0), 0u) << rig.order[0];
        EXPECT_TRUE(rig.order[0].ends_with(notStarted));
        EXPECT_FALSE(rig.crash.isConfigured());
    }
}

TEST(DemarrageMesure, PendingReportsAreUploadedAfterTheStart) {
    Rig rig(on());
    HttpReply ok;
    LoopbackHttpServer reports([&](const HttpExchange&) { return ok; });
    rig.crashEndpoint(reports.url("/reports"));
    rig.report("1-1.crash", "signal: 11\n");
    rig.startUp->demarrerRapportsDePlantage(true, false);
    // The upload happens on a queue, so nothing can be asserted about the server before this.
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(reports.hits(), 1u);
    EXPECT_EQ(rig.crashHttp->httpsAsked(), 1);
    EXPECT_EQ(rig.order.back(), "plantages : 1 rapports envoy\xC3\xA9s, 0 gard\xC3\xA9s");
    // Once accepted, a report is deleted, so a later start does not send it twice.
    EXPECT_FALSE(fs::exists(rig.dir.path / "crash-reports" / "1-1.crash"));
}

TEST(DemarrageMesure, ReportsThatCanNeverGoAreRemovedWithTheirLine) {
    Rig rig(on());
    LoopbackHttpServer reports([&](const HttpExchange& ex) {
        HttpReply r;
        // The report's own text picks the answer, which gives each file a known fate: 404 is
        // final, 503 may pass, anything else is accepted.
        r.status = ex.body == "refused" ? 404 : ex.body == "busy" ? 503 : 200;
        return r;
    });
    rig.crashEndpoint(reports.url("/reports"));
    // One byte over the limit of 1048576. It is removed without being posted, which is why four
    // reports make only three hits.
    rig.report("1-1.crash", std::string(CrashReporter::maxReportBytes + 1, 'x'));
    rig.report("2-1.crash", "refused");
    rig.report("3-1.crash", "busy");
    rig.report("4-1.crash", "signal: 11\n");
    rig.startUp->demarrerRapportsDePlantage(true, false);
    rig.dispatcher.runUntilIdle();
    EXPECT_EQ(reports.hits(), 3u);
    EXPECT_TRUE(rig.logged("plantages : rapport 1-1.crash supprim\xC3\xA9 (plus de 1048576 octets)"));
    EXPECT_TRUE(rig.logged("plantages : rapport 2-1.crash supprim\xC3\xA9 (refus\xC3\xA9, statut 404)"));
    // Of the four, one was sent and one kept; the two removed are in neither count and have only
    // their own lines.
    EXPECT_EQ(rig.order.back(), "plantages : 1 rapports envoy\xC3\xA9s, 1 gard\xC3\xA9s");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(rig.dir.path / "crash-reports"))
        if (e.path().extension() == ".crash") left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"3-1.crash"});

    // The next start tries the one kept, and only it.
    Rig next(on());
    next.crashEndpoint(reports.url("/reports"));
    fs::create_directories(next.dir.path / "crash-reports");
    // Each Rig has its own temp folder, so the kept report is carried over by hand to play the
    // next launch.
    fs::copy_file(rig.dir.path / "crash-reports" / "3-1.crash", next.dir.path / "crash-reports" / "3-1.crash");
    next.startUp->demarrerRapportsDePlantage(true, false);
    next.dispatcher.runUntilIdle();
    // Three hits from the first start plus one for the busy report, which gets 503 again and is
    // kept again.
    EXPECT_EQ(reports.hits(), 4u);
    EXPECT_EQ(next.order.back(), "plantages : 0 rapports envoy\xC3\xA9s, 1 gard\xC3\xA9s");
}

TEST(DemarrageMesure, CrashReportsGoOverHttpsOnly) {
    // The other tests use LoopbackPlainHttp, which lets plain HTTP through. Here the real client
    // goes in, and it turns down the loopback server's http address.
    Rig rig(on(), true, std::nullopt,
            [](DemarrageMesure::Environnement& env) { env.crashHttp = std::make_shared<CurlHttpClient>(); });
    HttpReply ok;
    LoopbackHttpServer reports([&](const HttpExchange&) { return ok; });
    rig.crashEndpoint(reports.url("/reports"));
    rig.report("1-1.crash", "signal: 11\n");
    rig.report("2-1.crash", "signal: 6\n");
    rig.startUp->demarrerRapportsDePlantage(true, false);
    rig.dispatcher.runUntilIdle();
    // The refusal comes before any connection, so the server sees nothing and both reports stay
    // for a later start.
    EXPECT_EQ(reports.hits(), 0u);
    EXPECT_TRUE(rig.logged("plantages : envoi impossible (the address is not HTTPS)"));
    EXPECT_EQ(rig.order.back(), "plantages : 0 rapports envoy\xC3\xA9s, 2 gard\xC3\xA9s");
    EXPECT_TRUE(fs::exists(rig.dir.path / "crash-reports" / "1-1.crash"));
    EXPECT_TRUE(fs::exists(rig.dir.path / "crash-reports" / "2-1.crash"));
}

TEST(DemarrageMesure, TheConfigurationDoesNotWaitBehindCrashUploads) {
    // Real threads behind both queues; the main thread is the test's.
    Rig rig(on(), true, std::nullopt, [](DemarrageMesure::Environnement& env) {
        // With manual queues everything would run in turn on the test's thread, and an upload that
        // hangs could not be told from one that holds up the refresh.
        env.background = SerialQueue::create("kestrion.mesure");
        env.uploads = SerialQueue::create("kestrion.plantages");
    });
    std::atomic<bool> reached{false};
    // The handler runs off the test's thread, so the snapshot it takes is guarded. The flag is
    // raised only after the snapshot is stored, so a test that sees it set finds the value there.
    std::mutex seenLock;
    std::optional<ResolvedConfig> inForceAtUpload;
    HttpReply silent;
    silent.silent = true;
    // Held by pointer so that the test can shut the server down midway, which ends the request
    // that it leaves unanswered.
    auto hanging = std::make_unique<LoopbackHttpServer>([&](const HttpExchange&) {
        {
            std::lock_guard g(seenLock);
            inForceAtUpload = rig.centre.current();
        }
        reached = true;
        return silent;
    });
    rig.crashEndpoint(hanging->url("/reports"));
    rig.report("1-1.crash", "signal: 11\n");
    rig.report("2-1.crash", "signal: 6\n");
    // The cache says version 5 and the server offers 6, so the version number tells which of the
    // two is in force.
    std::ofstream(rig.dir.path / "config.json") << R"({"version": 5})";

    rig.startUp->demarrerMesure(false, false);
    // Keeps running the main queue while it waits; a plain wait would block the work that the
    // other threads post back to it.
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return reached.load(); }));
    {
        std::lock_guard g(seenLock);
        // The cached configuration was in force before the first upload left.
        ASSERT_TRUE(inForceAtUpload);
        EXPECT_EQ(inForceAtUpload->config.version, 5);
        EXPECT_EQ(inForceAtUpload->source, ConfigSource::cache);
    }
    const std::string reglages = std::string("r\xC3\xA9glages : version 6, source remote, \xC3\xA9teintes ") + allOff;
    // The refresh ends while the crash endpoint still holds the first report.
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.logged(reglages); })) << "the refresh waited";
    EXPECT_EQ(rig.configServer.hits(), 1u);
    // The first report is still unanswered, so the second has not been tried.
    EXPECT_EQ(hanging->hits(), 1u);
    // The summary is written only when the uploads are over, so none may appear yet.
    for (const auto& line : rig.order) EXPECT_EQ(line.find(" rapports envoy"), std::string::npos) << line;

    // The endpoint goes away: the second report is kept untried.
    hanging.reset();
    // Both count as kept: the first never got an answer, the second was never sent.
    const std::string summary = "plantages : 0 rapports envoy\xC3\xA9s, 2 gard\xC3\xA9s";
    ASSERT_TRUE(rig.dispatcher.runUntil([&] { return rig.logged(summary); }));
    EXPECT_TRUE(fs::exists(rig.dir.path / "crash-reports" / "1-1.crash"));
    EXPECT_TRUE(fs::exists(rig.dir.path / "crash-reports" / "2-1.crash"));
    // The start-up's own lines kept their order.
    std::vector<std::string> startLines(rig.order.begin(), rig.order.begin() + 4);
    // Only the first four entries are compared. Those after them come from separate threads, and
    // their order is not fixed.
    EXPECT_EQ(startLines,
              (std::vector<std::string>{"sink k3y",
                                        "mesure : envoi r\xC3\xA9"
                                        "el, Amplitude allum\xC3\xA9",
                                        "plantages : service de plantages d\xC3\xA9marr\xC3\xA9", "store"}));
}

// Ties the expected text to the function itself: the built-in configuration has every listed
// feature off.
TEST(TexteEteintes, ListsTheFeaturesLeftOff) { EXPECT_EQ(texteEteintes(ResolvedConfig::builtIn()), allOff); }

} // namespace
