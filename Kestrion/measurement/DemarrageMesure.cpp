/*
 * Starts measurement in a fixed order: the telemetry hub, then crash reporting, then the opening
 * event, then the remote configuration. The build's property list decides first whether anything
 * is sent, and without that the hub still runs, with no sink. Slow work goes to two background
 * queues, whose jobs post their log lines back to the main executor. The free functions at the end
 * keep one instance for the process and give access to its analytics sink.
 */
#include "Kestrion/measurement/DemarrageMesure.h"

#include "Kestrion/measurement/MeasurementEndpoints.h"
#include "platform/bundle/DataFolder.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/http/CurlHttpClient.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <utility>

namespace kestrion {

namespace {

std::string upper(std::string s) {
    // Taking unsigned char matters: std::toupper is undefined for the negative values a plain char
    // may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

// The raw pointers here are not owned. Queued jobs keep using them, so the executor passed in must
// outlive those jobs.
DemarrageMesure::Environnement DemarrageMesure::Environnement::standard(const BundleInfo& bundle, MainExecutor& main) {
    Environnement e;
    e.bundle = bundle;
    e.defaults = &standardDefaults();
    e.telemetry = &Telemetry::shared();
    e.centre = &RemoteConfigCenter::shared();
    e.journal = measurementLogger();
    e.main = &main;
    e.background = SerialQueue::create("kestrion.mesure");
    e.uploads = SerialQueue::create("kestrion.plantages");
    e.makeSink = [](const std::string& key) { return std::make_shared<AmplitudeSink>(key); };
    e.makeStore = [] {
        return std::make_shared<RemoteConfigStore>(RemoteConfigStore::defaultURL(),
                                                   RemoteConfigStore::defaultCacheFile(), std::chrono::seconds(5));
    };
    e.crash = &CrashReporter::shared();
    e.crashFolder = dataFolder() / "crash-reports";
    e.crashEndpoint = crashReportEndpoint();
    // Crash reports have an HTTP client of their own and do not pass through the analytics gate.
    e.crashHttp = std::make_shared<CurlHttpClient>();
    e.now = maintenant;
    return e;
}

DemarrageMesure::DemarrageMesure(Environnement environnement) : env_(std::move(environnement)) {}

bool DemarrageMesure::estVersionDeTest() const {
    // Only the receipt's file name counts, not its folder; a bundle without a receipt is not a
    // test version.
    const auto& receipt = env_.bundle.receiptPath();
    return receipt && receipt->filename() == "sandboxReceipt";
}

bool DemarrageMesure::mesureVoulue() const {
    auto value = env_.bundle.string("KestrionMesure");
    // The comparison ignores case, so "yes" and "Yes" count too, while "true" or "1" leaves
    // measurement off.
    if (!value || upper(*value) != "YES") return false;
    return !estVersionDeTest();
}

std::optional<std::string> DemarrageMesure::valeurInfoPlist(const std::string& key) const {
    auto value = env_.bundle.string(key);
    if (!value) return std::nullopt;
    // A key pasted from a web page may carry no-break spaces or a line separator.
    std::string text = unicode::trimmedWhiteSpaceAndNewlines(*value);
    // The test runs after trimming, so " $(KEY)" is also treated as having no value.
    if (text.empty() || text.rfind("$(", 0) == 0) return std::nullopt;
    return text;
}

void DemarrageMesure::demarrerMesure(bool ouvertALaConnexion, bool plantageSurException) {
    if (mesureDemarree_) return;
    // Set before any work, so a repeated call cannot configure the hub twice. The flag is a plain
    // bool and relies on calls coming from one thread.
    mesureDemarree_ = true;

    bool envoi = mesureVoulue();
    Telemetry::Sinks sinks;
    if (envoi) {
        if (auto key = valeurInfoPlist("KestrionAmplitudeKey")) puitsAmplitude_ = env_.makeSink(*key);
        if (puitsAmplitude_) sinks.push_back(puitsAmplitude_);
    }
    env_.journal->write(std::string("mesure : envoi ") + (envoi ? "réel" : "coupé") + ", Amplitude " +
                        (puitsAmplitude_ ? "allumé" : "éteint"));
    // The hub must have its sinks before macAppOpened is sent below, or that event would have no
    // analytics sink to go to.
    env_.telemetry->configure(sinks, *env_.defaults, env_.now);
    // While this is true, demarrerRapportsDePlantage stores the upload job instead of running it,
    // and rafraichirReglages picks it up. It is cleared right after, so a separate later call
    // would upload at once.
    rapportsApresReglages_ = envoi;
    demarrerRapportsDePlantage(envoi, plantageSurException);
    rapportsApresReglages_ = false;
    env_.telemetry->macAppOpened(ouvertALaConnexion);
    // Asks for the opening event to go out now instead of waiting for the client's 30 s flush
    // interval.
    if (puitsAmplitude_) puitsAmplitude_->amplitude().flush();

    auto store = env_.makeStore();
    if (envoi) {
        rafraichirReglages(std::move(store));
    } else {
        env_.journal->write("réglages : non lus (envoi coupé), valeurs par défaut de l'app");
    }
}

// Each step that fails logs its reason and returns, leaving rapportsEnAttente_ empty. The refresh
// then receives an empty function, and the rest of the start-up goes on without crash reports.
void DemarrageMesure::demarrerRapportsDePlantage(bool envoi, bool plantageSurException) {
    const std::string notStarted = ", service de plantages non démarré";
    if (!envoi) {
        env_.journal->write("plantages : envoi non demandé" + notStarted);
        return;
    }
    auto resource = env_.bundle.resource(crashResourceName);
    if (!resource) {
        env_.journal->write(std::string("plantages : fichier ") + crashResourceName + " absent de l'app" + notStarted);
        return;
    }
    // An uncaught exception ends in abort(), which the reporter records.
    if (plantageSurException) std::set_terminate([] { std::abort(); });

    std::string why;
    auto configuration = readCrashConfiguration(*resource, &why);
    if (!configuration) {
        env_.journal->write(std::string("plantages : fichier ") + crashResourceName + " illisible (" + why + ")" +
                            notStarted);
        return;
    }
    // An endpoint named in the resource wins; the build's own only fills a gap.
    if (configuration->endpoint.empty()) configuration->endpoint = env_.crashEndpoint;
    if (!env_.crash->configure(*configuration, env_.crashFolder, env_.bundle.versionText(), &why)) {
        env_.journal->write("plantages : configuration impossible (" + why + ")" + notStarted);
        return;
    }
    if (!env_.crash->enableCollection()) {
        env_.journal->write("plantages : collecte impossible" + notStarted);
        return;
    }
    env_.journal->write("plantages : service de plantages démarré");

    // Reports of an earlier run go now, away from the main thread, or once
    // the refresh has put the cached configuration in force.
    if (rapportsApresReglages_) rapportsEnAttente_ = envoiDesRapports();
    else envoiDesRapports()();
}

std::function<void()> DemarrageMesure::envoiDesRapports() const {
    // Copies of the members are captured instead of this, so the job does not depend on this
    // object once it is queued.
    CrashReporter* crash = env_.crash;
    auto http = env_.crashHttp;
    auto journal = env_.journal;
    MainExecutor* main = env_.main;
    auto uploads = env_.uploads;
    return [crash, http, journal, main, uploads] {
        uploads->async([crash, http, journal, main] {
            CrashUploadSummary summary = crash->uploadPending(*http, std::chrono::seconds(10));
            main->post([journal, summary] {
                for (const auto& dropped : summary.dropped)
                    journal->write("plantages : rapport " + dropped.name + " supprimé (" + dropped.why + ")");
                if (!summary.unreachable.empty())
                    journal->write("plantages : envoi impossible (" + summary.unreachable + ")");
                // Nothing sent and nothing kept means there is no total worth a line; the dropped
                // and unreachable lines above are written regardless.
                if (summary.sent + summary.kept == 0) return;
                journal->write("plantages : " + std::to_string(summary.sent) + " rapports envoyés, " +
                               std::to_string(summary.kept) + " gardés");
            });
        });
    };
}

void DemarrageMesure::rafraichirReglages(std::shared_ptr<RemoteConfigStore> store) {
    RemoteConfigCenter* centre = env_.centre;
    Telemetry* telemetry = env_.telemetry;
    auto journal = env_.journal;
    MainExecutor* main = env_.main;
    // Taking the job out leaves the member empty, so a second refresh cannot upload the same
    // reports again.
    auto rapports = std::exchange(rapportsEnAttente_, nullptr);
    env_.background->async([store, centre, telemetry, journal, main, rapports] {
        // Runs on the background queue, so a slow fetch does not block the main thread. The upload
        // job is handed over here, and running it only queues work on the uploads queue.
        ResolvedConfig resolved = centre->refresh(*store, *telemetry, rapports);
        main->post([journal, resolved] {
            journal->write("réglages : version " + std::to_string(resolved.config.version) + ", source " +
                           std::string(rawValue(resolved.source)) + ", éteintes " + texteEteintes(resolved));
        });
    });
}

std::string texteEteintes(const ResolvedConfig& resolved) {
    std::string out;
    for (FeatureKey key : resolved.config.offFeatures()) {
        // The comma goes in only before a second or later name: two features give "a,b", one gives
        // "a", and none gives an empty string.
        if (!out.empty()) out += ',';
        out += rawValue(key);
    }
    return out;
}

std::chrono::system_clock::time_point maintenant() { return std::chrono::system_clock::now(); }

namespace {

std::mutex processLock;
// Never destroyed, like the hub and the centre it feeds: its queues' threads
// are not joined at exit, where a fetch may still be waiting.
std::unique_ptr<DemarrageMesure>& processStartUp() {
    static auto* startUp = new std::unique_ptr<DemarrageMesure>();
    return *startUp;
}

} // namespace

void demarrerMesure(const BundleInfo& bundle, MainExecutor& main, bool ouvertALaConnexion, bool plantageSurException) {
    DemarrageMesure* startUp;
    {
        // The lock covers finding or making the instance, not the start-up itself. std::mutex is
        // not recursive, so a call to puitsAmplitude() during the start-up would deadlock if it
        // were still held.
        std::lock_guard guard(processLock);
        auto& slot = processStartUp();
        // The first call fixes the bundle and the executor; those given to later calls are
        // ignored.
        if (!slot) slot = std::make_unique<DemarrageMesure>(DemarrageMesure::Environnement::standard(bundle, main));
        // The raw pointer stays valid after the lock is released because the slot is never reset.
        startUp = slot.get();
    }
    startUp->demarrerMesure(ouvertALaConnexion, plantageSurException);
}

std::shared_ptr<AmplitudeSink> puitsAmplitude() {
    std::lock_guard guard(processLock);
    auto& slot = processStartUp();
    // Null before the start-up, and also when no sink was made. The returned shared pointer keeps
    // the sink alive for the caller.
    return slot ? slot->puitsAmplitude() : nullptr;
}

void terminerMesure(std::chrono::milliseconds bound) {
    // processLock is already released while this waits. The result is dropped on purpose: quitting
    // goes on whether or not the flush finished in time.
    if (auto sink = puitsAmplitude()) (void)sink->amplitude().flushAndWait(bound);
}

} // namespace kestrion
