/*
 * Feeds hand-made browse results to a BonjourFinder and checks the screen list and log lines it
 * makes from them. The finder owns its ScriptedBrowser, so the test keeps a shared Handlers block,
 * through which it calls the callbacks stored by start() and reads the call counts. Reports go
 * through the finder's own queue and take effect when the ManualDispatcher runs until idle. A
 * report stands for the full current set of results, so an empty one clears the list.
 */
#include "Kestrion/engine/BonjourFinder.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

using namespace kestrion;

namespace {

// Stands for the platform browser; the test plays the daemon's reports.
class ScriptedBrowser final : public BonjourBrowser {
public:
    // Shared between the browser and the fixture, because the browser itself is moved into the
    // finder and is out of the test's reach from then on.
    struct Handlers {
        ResultsHandler results;
        StateHandler state;
        int starts = 0, stops = 0;
    };
    explicit ScriptedBrowser(std::shared_ptr<Handlers> h) : h_(std::move(h)) {}
    void start(const std::string& type, std::shared_ptr<DispatchQueue>, ResultsHandler r, StateHandler s) override {
        EXPECT_EQ(type, "_kestrion._tcp");
        h_->results = std::move(r);
        h_->state = std::move(s);
        ++h_->starts;
    }
    void stop() override { ++h_->stops; }

private:
    std::shared_ptr<Handlers> h_;
};

ServiceEndpoint at(const std::string& name) { return {name, "_kestrion._tcp", "local"}; }

BrowseResult result(const std::string& name, std::optional<TxtRecord> txt) { return {at(name), std::move(txt)}; }

class BonjourFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        finder = BonjourFinder::create(std::make_unique<ScriptedBrowser>(handlers), dispatcher, test::journal());
        // The dispatcher runs before the count is checked, so that work queued by start() is done.
        // Without a start the stored callbacks would be empty functions, which throw when called.
        finder->start();
        dispatcher.runUntilIdle();
        ASSERT_EQ(handlers->starts, 1);
    }
    void report(std::vector<BrowseResult> results) {
        // The closure keeps its own copy of the results. Once the dispatcher is idle the report is
        // handled, so callers may read found() right after.
        finder->queue()->async([this, results] { handlers->results(results); });
        dispatcher.runUntilIdle();
    }

    // Members are destroyed in reverse order, so the finder goes before the handlers and the
    // dispatcher it works with.
    ManualDispatcher dispatcher;
    std::shared_ptr<ScriptedBrowser::Handlers> handlers = std::make_shared<ScriptedBrowser::Handlers>();
    std::shared_ptr<BonjourFinder> finder;
    MeasurementLog::LogCapture log;
};

} // namespace

TEST_F(BonjourFinderTest, TxtRecordsBecomeScreens) {
    // A screen needs an id that is not empty after cleaning; a name is optional, and only the
    // exact text "1" makes it secure. Some literals are split because a hex escape swallows the
    // hex digits after it: "\x07C" would be read as one character.
    const struct {
        const char* what;
        std::optional<TxtRecord> txt;
        bool listed;
        const char* id;
        const char* name;
        bool secure;
    } cases[] = {
        {"tls 1", TxtRecord{{"id", "A"}, {"name", "Salon"}, {"tls", "1"}}, true, "A", "Salon", true},
        {"tls true", TxtRecord{{"id", "A"}, {"name", "Salon"}, {"tls", "true"}}, true, "A", "Salon", false},
        {"tls 01", TxtRecord{{"id", "A"}, {"tls", "01"}}, true, "A", "", false},
        {"tls absent", TxtRecord{{"id", "A"}}, true, "A", "", false},
        {"id of control characters", TxtRecord{{"id", "\x01\x02\n"}, {"tls", "1"}}, false, "", "", false},
        {"empty id", TxtRecord{{"id", ""}, {"tls", "1"}}, false, "", "", false},
        {"no id", TxtRecord{{"name", "x"}}, false, "", "", false},
        {"no TXT", std::nullopt, false, "", "", false},
        {"id cleaned",
         TxtRecord{{"id", "B\x07"
                          "C"},
                   {"name", "L\xe2\x80\x8b"
                            "ea"}},
         true, "BC", "Lea", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the endpoint "s", and a listed endpoint keeps its identity when its TXT
        // record is missing. The empty report makes the finder forget the previous case.
        report({});
        report({result("s", c.txt)});
        auto found = finder->found();
        ASSERT_EQ(found.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(found[0].id, c.id);
        EXPECT_EQ(found[0].name, c.name);
        EXPECT_EQ(found[0].secure, c.secure);
        EXPECT_EQ(std::get<ServiceEndpoint>(found[0].endpoint), at("s"));
    }
}

TEST_F(BonjourFinderTest, KnownEndpointWithoutTxtKeepsItsEarlierIdentity) {
    report({result("s", TxtRecord{{"id", "A"}, {"name", "Salon"}, {"tls", "1"}})});
    // Neither result has a TXT record: "s" lives on its earlier identity, while "other" never had
    // one and is not listed.
    report({result("s", std::nullopt), result("other", std::nullopt)});
    auto found = finder->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "A");
    EXPECT_EQ(found[0].name, "Salon");
    EXPECT_TRUE(found[0].secure);
    // An id that cleans to nothing is dropped even with an earlier screen at that endpoint.
    report({result("s", TxtRecord{{"id", "\x01"}})});
    EXPECT_TRUE(finder->found().empty());
}

TEST_F(BonjourFinderTest, SeventyResultsListAtMostSixtyFourWithTheListedOnesFirst) {
    std::vector<BrowseResult> first;
    for (int i = 0; i < 3; ++i)
        first.push_back(result("old" + std::to_string(i), TxtRecord{{"id", "O" + std::to_string(i)}}));
    report(first);
    std::vector<BrowseResult> many;
    for (int i = 0; i < 67; ++i)
        many.push_back(result("new" + std::to_string(i), TxtRecord{{"id", "N" + std::to_string(i)}}));
    for (const auto& r : first) many.push_back(r); // the daemon lists them last
    ASSERT_EQ(many.size(), 70u);
    // Drops the summary of the first report, so that the single line expected below belongs to the
    // large one.
    log.clear();
    report(many);
    auto found = finder->found();
    ASSERT_EQ(found.size(), 64u);
    // The 3 screens already listed keep the first places, which leaves 61 of the 64 for new ones:
    // N0 to N60 fit, N61 to N66 do not.
    EXPECT_EQ(found[0].id, "O0");
    EXPECT_EQ(found[2].id, "O2");
    EXPECT_EQ(found[3].id, "N0");
    EXPECT_EQ(found[63].id, "N60");
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The records
    // have no name, hence the empty quotes.
    EXPECT_EQ(log.lines()[0].rfind("Bonjour : 70 annonce(s), 64 écran(s) avec leur id : «  », «  »", 0), 0u)
        << log.lines()[0];
}

TEST_F(BonjourFinderTest, SummaryAndStateLinesByteForByte) {
    // The result without a TXT record counts among the 3 announcements but not among the 2
    // screens.
    report({result("a", TxtRecord{{"id", "A"}, {"name", "Salon"}}),
            result("b", TxtRecord{{"id", "B"}, {"name", "iPad de Léa"}}), result("c", std::nullopt)});
    report({});
    finder->queue()->async([this] { handlers->state("ready"); });
    dispatcher.runUntilIdle();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Bonjour : 3 annonce(s), 2 écran(s) avec leur id : « Salon », « iPad de Léa »",
                               "Bonjour : 0 annonce(s), 0 écran(s) avec leur id : ",
                               "Bonjour : recherche ready",
                           }));
}

TEST_F(BonjourFinderTest, StopEmptiesTheListAndLateReportsAfterDropAreIgnored) {
    report({result("a", TxtRecord{{"id", "A"}})});
    ASSERT_EQ(finder->found().size(), 1u);
    finder->stop();
    dispatcher.runUntilIdle();
    EXPECT_EQ(handlers->stops, 1);
    EXPECT_TRUE(finder->found().empty());
    // The late callback is called directly, because the queue report() uses is reached through the
    // finder, which is gone by then.
    auto late = handlers->results;
    finder.reset();
    late({result("a", TxtRecord{{"id", "A"}})}); // holds the finder weakly: nothing happens
    dispatcher.runUntilIdle();
}
