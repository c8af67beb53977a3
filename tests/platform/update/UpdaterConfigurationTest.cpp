/*
 * Checks how updater settings come out of build values, and that an updater without a feed stays
 * idle. The last test takes a configuration from fromBuild through Updater::create to start(),
 * then moves a manual clock to show that nothing was scheduled.
 */
#include "platform/update/UpdaterConfiguration.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/update/UpdateBuildSettings.h"
#include "platform/update/Updater.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

TEST(UpdaterConfiguration, TheIntervalIsAPositiveWholeNumberOfSecondsElseADay) {
    struct Case {
        const char* text;
        long long seconds;
    };
    // The whole text has to be a positive number: 12h isn't read as 12, and a leading space is
    // enough to fall back to 86400, which is 24 * 60 * 60.
    const Case cases[] = {{"86400", 86400}, {"5400", 5400}, {"1", 1},       {"", 86400},   {"0", 86400},
                          {"-60", 86400},   {"12h", 86400}, {" 60", 86400}, {"3.5", 86400}};
    for (const auto& c : cases) EXPECT_EQ(parseCheckInterval(c.text).count(), c.seconds) << c.text;
}

TEST(UpdaterConfiguration, TheBuildsSettingsAreTakenAsGiven) {
    auto c = UpdaterConfiguration::fromBuild("100");
    EXPECT_EQ(c.feedUrl, build::updateFeedUrl);
    EXPECT_EQ(c.publicKey, build::updatePublicKey);
    EXPECT_EQ(c.currentVersion, "100");
    EXPECT_FALSE(c.caFile); // only tests trust a CA of their own
    // Tests run from the build tree, never from a "bin" folder that could be swapped.
    EXPECT_FALSE(c.installFolder);
}

TEST(UpdaterConfiguration, ABuildThatNamesNoFeedReachesNothing) {
    if (std::string(build::updateFeedUrl) != "") GTEST_SKIP() << "this build names a feed";
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    auto updater = Updater::create(UpdaterConfiguration::fromBuild("100"), dispatcher, dispatcher.main(), defaults,
                                   dispatcher.clock());
    auto error = updater->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, static_cast<int>(UpdateErrorCode::notConfigured));
    // After a failed start() a check asked for by hand is ignored too. The 72 hours cover three
    // fallback intervals, and no job may be queued at the end.
    updater->checkForUpdates();
    dispatcher.advance(std::chrono::hours(72));
    EXPECT_EQ(dispatcher.pending(), 0u);
}

} // namespace
} // namespace kestrion
