#pragma once

#include "platform/bonjour/ServiceEndpoint.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrion {

// Browses one service type. After every change it reports the complete current
// set of results, one per service instance (the daemon's per-interface and
// per-protocol sightings are merged), in the order instances were first seen.
// Every report runs on the queue given to start().
class BonjourBrowser {
public:
    using ResultsHandler = std::function<void(std::vector<BrowseResult>)>;
    // The platform's text for a state change: "ready", "failed(<reason>)", "cancelled".
    using StateHandler = std::function<void(std::string)>;

    virtual ~BonjourBrowser() = default;
    virtual void start(const std::string& serviceType, std::shared_ptr<DispatchQueue> queue, ResultsHandler onResults,
                       StateHandler onState) = 0;
    virtual void stop() = 0;
};

// One resolution under way. Dropping the handle cancels it at the daemon (a
// no-op once it has answered); an answer already queued may still arrive.
class BonjourResolution {
public:
    virtual ~BonjourResolution() = default;
};

// Resolves an announced instance to an address; answers once, on the queue, with
// nothing when the instance cannot be resolved. The resolution lasts while its
// handle is held.
class BonjourResolver {
public:
    using Completion = std::function<void(std::optional<ResolvedService>)>;
    virtual ~BonjourResolver() = default;
    [[nodiscard]] virtual std::unique_ptr<BonjourResolution>
    resolve(const ServiceEndpoint& endpoint, std::shared_ptr<DispatchQueue> queue, Completion done) = 0;
};

// Avahi's client. Without a running daemon the browser reports "failed(…)" and
// stays off; the resolver answers nothing.
std::unique_ptr<BonjourBrowser> makeBonjourBrowser();
std::unique_ptr<BonjourResolver> makeBonjourResolver();

} // namespace kestrion
