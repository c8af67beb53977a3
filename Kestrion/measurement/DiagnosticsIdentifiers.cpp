/*
 * Polls the analytics client for its device identifier and passes it on, first alone and then with
 * the crash reporter's identifier if there is one. Each retry is a delayed task that holds the
 * state of the collection.
 */
#include "Kestrion/measurement/DiagnosticsIdentifiers.h"

#include "platform/dispatch/SerialQueue.h"

namespace kestrion {

namespace {

struct Collection : std::enable_shared_from_this<Collection> {
    std::shared_ptr<AmplitudeSink> sink;
    DiagnosticsIdentifiers::Handler handler;
    DiagnosticsIdentifiers::After after;
    CrashReporter* crash;
    int waits = 0;

    void read() {
        auto id = sink->amplitude().deviceId();
        if (!id) {
            // Gives up without calling the handler. With 20 waits of 500 ms there are at most 21
            // reads over about ten seconds.
            if (waits >= DiagnosticsIdentifiers::maxWaits) return;
            ++waits;
            // Once collect() has returned, this captured pointer is what keeps the collection
            // alive until the next read.
            auto self = shared_from_this();
            after(DiagnosticsIdentifiers::wait, [self] { self->read(); });
            return;
        }
        handler(*id, std::nullopt);
        if (!crash->isConfigured()) return;
        if (auto installation = DiagnosticsIdentifiers::installationID(*crash)) handler(*id, installation);
    }
};

} // namespace

void DiagnosticsIdentifiers::collect(std::shared_ptr<AmplitudeSink> sink, Handler handler, After after,
                                     CrashReporter& crash) {
    if (!sink || !handler || !after) return;
    // It must be owned by a shared_ptr before read() runs, since shared_from_this() throws
    // otherwise.
    auto collection = std::make_shared<Collection>();
    collection->sink = std::move(sink);
    collection->handler = std::move(handler);
    collection->after = std::move(after);
    collection->crash = &crash;
    collection->read();
}

void DiagnosticsIdentifiers::collect(std::shared_ptr<AmplitudeSink> sink, Handler handler, MainExecutor& main) {
    // Kept to the end of the process; its thread is not joined at exit.
    static const auto* timers = new std::shared_ptr<SerialQueue>(SerialQueue::create("kestrion.diagnostics"));
    // Captured by address in each delayed task, so the executor must outlive the waits.
    MainExecutor* mainThread = &main;
    collect(std::move(sink), std::move(handler),
            [mainThread](std::chrono::milliseconds delay, std::function<void()> task) {
                (*timers)->after(delay, [mainThread, task = std::move(task)] { mainThread->post(task); });
            });
}

std::optional<std::string> DiagnosticsIdentifiers::installationID(CrashReporter& crash) {
    return crash.installationID();
}

} // namespace kestrion
