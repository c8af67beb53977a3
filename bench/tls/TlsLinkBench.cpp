#include "Kestrion/engine/NetworkLink.h"
#include "engine/tls/support/TlsPskServer.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <thread>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t frameSize = 1024 * 1024;
// The video sender skips frames past this many waiting bytes; the benchmark
// keeps the link as full as the sender would.
constexpr std::size_t backlogLimit = 4'000'000;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

// Bytes per second of 1 MB frames from the link into an OpenSSL peer that
// reads and drops them; argument 1 for TLS-PSK, 0 for plain TCP.
void linkThroughput(benchmark::State& state) {
    std::signal(SIGPIPE, SIG_IGN);
    const bool tls = state.range(0) == 1;
    const std::vector<std::uint8_t> key(32, 0x42);
    testing::TlsPskServer::Options options;
    options.tls = tls;
    options.behaviour = testing::TlsPskServer::Behaviour::sink;
    options.keys[NetworkLink::parameters({key}).preSharedKeys[0].identity] = key;
    testing::TlsPskServer server(options);

    auto link = NetworkLink::create(NetworkTarget{"127.0.0.1", server.port()},
                                    tls ? NetworkLink::parameters({key}) : NetworkLink::tcpParameters(), LinkKind::wifi,
                                    true);
    std::atomic<bool> closed{false};
    link->open([](std::vector<std::uint8_t>) {}, [&](const std::string&) { closed = true; });

    std::vector<std::uint8_t> frame(frameSize);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 131);

    // One frame through first, so the handshake stays out of the timing.
    link->send(frame);
    if (!waitFor([&] { return server.bytesReceived() >= frameSize; })) {
        state.SkipWithError("the peer received nothing");
        return;
    }
    std::size_t sent = frameSize;
    for (auto _ : state) {
        if (!waitFor([&] { return link->pendingBytes() < backlogLimit || closed; }) || closed) {
            state.SkipWithError("the link stalled or closed");
            break;
        }
        link->send(frame);
        sent += frameSize;
    }
    waitFor([&] { return server.bytesReceived() >= sent || closed; });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameSize));
    state.SetLabel(tls ? "TLS 1.2 PSK-AES128-GCM-SHA256" : "plain TCP");
    link->close();
}

BENCHMARK(linkThroughput)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace kestrion

BENCHMARK_MAIN();
