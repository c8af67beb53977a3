/*
 * Test doubles that stand where the Bonjour daemon would be, for both browsing and resolving. The
 * browser hands its results handler and queue out through a shared struct, so a test that keeps
 * the struct can report services after the browser has gone to its owner. The resolver stores each
 * request until the test answers it by index, on the queue given with that request. Small builders
 * make the endpoints, announcements and addresses to report.
 */
#pragma once

#include "platform/bonjour/BonjourBrowser.h"
#include "platform/clock/VirtualClock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// Stands for the platform browser: the test plays the daemon's reports.
class ScriptedBrowser final : public BonjourBrowser {
public:
    struct Handlers {
        ResultsHandler results;
        std::shared_ptr<DispatchQueue> queue;
    };
    explicit ScriptedBrowser(std::shared_ptr<Handlers> handlers) : handlers_(std::move(handlers)) {}
    // The state handler is dropped, so only results can be played. A second start replaces the
    // handlers of the first.
    void start(const std::string&, std::shared_ptr<DispatchQueue> queue, ResultsHandler results,
               StateHandler) override {
        handlers_->results = std::move(results);
        handlers_->queue = std::move(queue);
    }
    void stop() override {}

private:
    std::shared_ptr<Handlers> handlers_;
};

// Stands for the platform resolver: requests are kept and answered by the test;
// a request whose handle was dropped counts as cancelled at the daemon.
class ScriptedResolver final : public BonjourResolver {
public:
    struct Request {
        ServiceEndpoint endpoint;
        std::shared_ptr<DispatchQueue> queue;
        Completion done;
        std::chrono::nanoseconds at{};
        // Shared with the handle, so the flag stays valid when the vector moves its requests as it
        // grows, or when the resolver goes before the handle.
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    explicit ScriptedResolver(VirtualClock& clock) : clock_(clock) {}
    std::unique_ptr<BonjourResolution> resolve(const ServiceEndpoint& endpoint, std::shared_ptr<DispatchQueue> queue,
                                               Completion done) override {
        requests.push_back({endpoint, std::move(queue), std::move(done), clock_.elapsed()});
        return std::make_unique<Handle>(requests.back().cancelled);
    }
    // Requests still alive at the daemon.
    std::size_t live() const {
        std::size_t n = 0;
        // An answered request still counts here for as long as its handle is kept.
        for (const auto& r : requests) n += !*r.cancelled;
        return n;
    }
    // Answers request `index` on its queue.
    void answer(std::size_t index, std::optional<ResolvedService> service) {
        ASSERT_LT(index, requests.size());
        auto& r = requests[index];
        // The completion is copied, so it may add new requests while it runs. The cancelled flag
        // is not looked at: a test can play an answer that comes after the handle was dropped.
        r.queue->async([done = r.done, service] { done(service); });
    }
    std::vector<Request> requests;

private:
    class Handle final : public BonjourResolution {
    public:
        explicit Handle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
        ~Handle() override { *cancelled_ = true; }

    private:
        std::shared_ptr<bool> cancelled_;
    };
    VirtualClock& clock_;
};

inline ServiceEndpoint service(const std::string& name) { return {name, "_kestrion._tcp", "local"}; }

inline BrowseResult announced(const std::string& name, const std::string& id, const std::string& screenName = "",
                              bool tls = true) {
    TxtRecord txt{{"id", id}, {"name", screenName}};
    // Without TLS the entry is absent, not set to another value.
    if (tls) txt["tls"] = "1";
    return {service(name), txt};
}

inline ResolvedService address(std::vector<std::uint8_t> bytes, std::string host, std::uint16_t port = 38471) {
    return {std::move(bytes), std::move(host), port, 2};
}

} // namespace kestrion::test
