// screen-sim: a simulated screen for end-to-end runs of the host. See --help.
#include "platform/socket/SocketIO.h"
#include "tools/screen-sim/ScreenSim.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    kestrion::SocketIO::ignoreSigpipe();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = kestrion::sim::parseOptions(args);
    if (parsed.help) {
        std::cout << kestrion::sim::usageText();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "screen-sim: " << parsed.error << "\n" << kestrion::sim::usageText();
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread of ours, so every other thread
    // (started after this) keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kestrion::sim::JsonLines out;
    auto sim = kestrion::sim::ScreenSim::create(std::move(*parsed.options), out);
    std::string error;
    if (!sim->start(error)) {
        std::cerr << "screen-sim: " << error << "\n";
        out.write({{"event", "failed"}, {"why", error}});
        return 1;
    }

    std::thread([weak = std::weak_ptr<kestrion::sim::ScreenSim>(sim), stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (auto s = weak.lock()) s->quit();
    }).detach();
    // End of input is not the end of the run: scripts run with stdin closed.
    std::thread([weak = std::weak_ptr<kestrion::sim::ScreenSim>(sim)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto s = weak.lock();
            if (!s) return;
            s->commandLine(line);
        }
    }).detach();

    sim->waitUntilDone();
    sim->shutdown();
    std::cout.flush();
    // The stdin reader may still be blocked in a read; it ends with the process.
    std::_Exit(0);
}
