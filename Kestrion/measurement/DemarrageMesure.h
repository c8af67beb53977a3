#pragma once

#include "Kestrion/measurement/AmplitudeSink.h"
#include "kit/RemoteConfigCenter.h"
#include "kit/RemoteConfigStore.h"
#include "kit/Telemetry.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/crash/CrashReporter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/log/SystemLog.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// Measurement is switched by the build: the installed Info.plist decides, once
// per process, whether events leave the machine, whether the analytics sink
// exists and whether crash reports and the remote configuration are used.
class DemarrageMesure final {
public:
    struct Environnement {
        BundleInfo bundle;
        UserDefaults* defaults = nullptr;
        Telemetry* telemetry = nullptr;
        RemoteConfigCenter* centre = nullptr;
        std::shared_ptr<SystemLog> journal;
        // The main thread: the refresh's and the uploads' log lines run there.
        MainExecutor* main = nullptr;
        // Where the configuration's fetch waits, away from the main thread.
        std::shared_ptr<DispatchQueue> background;
        // Where crash reports are posted: apart, so a server that does not
        // answer cannot hold the configuration back.
        std::shared_ptr<DispatchQueue> uploads;
        std::function<std::shared_ptr<AmplitudeSink>(const std::string& apiKey)> makeSink;
        std::function<std::shared_ptr<RemoteConfigStore>()> makeStore;
        CrashReporter* crash = nullptr;
        std::filesystem::path crashFolder;
        // Used when the resource names no endpoint; empty: reports stay on disk.
        std::string crashEndpoint;
        std::shared_ptr<HttpClient> crashHttp;
        TelemetryLedger::Now now;

        // The program's own: standard defaults, the shared hub and centre, the
        // "mesure" log, the build's hosts, the data folder.
        static Environnement standard(const BundleInfo& bundle, MainExecutor& main);
    };

    explicit DemarrageMesure(Environnement environnement);

    // Once per process; every later call returns at once.
    void demarrerMesure(bool ouvertALaConnexion, bool plantageSurException);

    bool mesureVoulue() const;
    bool estVersionDeTest() const;
    // Trimmed; none when absent, not a string, empty or an unexpanded "$(…)".
    std::optional<std::string> valeurInfoPlist(const std::string& key) const;
    void demarrerRapportsDePlantage(bool envoi, bool plantageSurException);
    void rafraichirReglages(std::shared_ptr<RemoteConfigStore> store);

    bool mesureDemarree() const { return mesureDemarree_; }
    std::shared_ptr<AmplitudeSink> puitsAmplitude() const { return puitsAmplitude_; }

    static constexpr const char* crashResourceName = "crash-reporter.plist";

private:
    // Posts the reports of an earlier run; logs on the main thread.
    std::function<void()> envoiDesRapports() const;

    Environnement env_;
    bool mesureDemarree_ = false;
    // During the start-up: the reports wait until the cached configuration
    // is in force, so no traffic comes before it.
    bool rapportsApresReglages_ = false;
    std::function<void()> rapportsEnAttente_;
    std::shared_ptr<AmplitudeSink> puitsAmplitude_;
};

// The raw names of the features left off, joined by ",".
std::string texteEteintes(const ResolvedConfig& resolved);
// The clock handed to the telemetry ledger.
std::chrono::system_clock::time_point maintenant();

// The program's entry points, for the application delegate (main thread).
void demarrerMesure(const BundleInfo& bundle, MainExecutor& main, bool ouvertALaConnexion, bool plantageSurException);
// The analytics sink the start-up made; none without measurement.
std::shared_ptr<AmplitudeSink> puitsAmplitude();
// At quit: sends what the analytics client still holds, waiting at most `bound`.
void terminerMesure(std::chrono::milliseconds bound = std::chrono::seconds(2));

} // namespace kestrion
