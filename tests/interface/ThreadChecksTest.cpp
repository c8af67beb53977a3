/*
 * Calls three controller methods from a second thread and expects each to end the process with the
 * main-thread message. The check exists only when KESTRION_CHECK_THREADS is defined; otherwise the
 * test reports itself as skipped.
 */
#include "support/ApplicationFenetres.h"

#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/ControleurInstallation.h"
#include "Kestrion/interface/ControleurPro.h"
#include "Kestrion/interface/ControleurReglages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace kestrion {
namespace {

TEST(MainThreadCheck, AControllerCalledOffTheMainThreadStopsTheCheckedBuild) {
#if defined(KESTRION_CHECK_THREADS)
    // This style starts the test program afresh for each death statement instead of only forking,
    // which suits a statement that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<PresentationMac>&)> call;
    };
    const Case cases[] = {
        {"installation", [](const auto& p) { ControleurInstallation(p).montrer(std::nullopt); }},
        {"settings", [](const auto& p) { ControleurReglages(p).fenetreFermee(); }},
        {"full screen", [](const auto& p) { ControleurPro(p).appliquerPleinEcran(false); }},
    };
    for (const Case& c : cases) {
        // Application and model are built inside the statement, so they live in the process that
        // is expected to die.
        EXPECT_DEATH(
            {
                test::applicationFenetres();
                auto presentation = std::make_shared<PresentationMac>();
                std::thread([&] { c.call(presentation); }).join();
            },
            "a main-thread method ran on another thread")
            << c.name;
    }
#else
    GTEST_SKIP() << "the check is armed in the sanitizer build";
#endif
}

} // namespace
} // namespace kestrion
