/*
 * Finds services on the local network and resolves them to addresses through the Avahi daemon.
 * Both the browser and the resolver own a connection whose poll thread runs the Avahi callbacks;
 * results go from there to the caller's dispatch queue, so handlers do not run under the poll
 * lock. The browser keeps a list of instances and reports it whole after changes, while the
 * resolver answers each request once and drops it. Teardown has a fixed order throughout: stop the
 * thread, free browsers and resolvers, then free the client, then the poll.
 */
#include "platform/bonjour/BonjourBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <net/if.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace kestrion {

namespace {

struct PollDeleter {
    void operator()(AvahiThreadedPoll* p) const { avahi_threaded_poll_free(p); }
};
struct ClientDeleter {
    void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct ResolverDeleter {
    void operator()(AvahiServiceResolver* r) const { avahi_service_resolver_free(r); }
};
using PollPtr = std::unique_ptr<AvahiThreadedPoll, PollDeleter>;
using ClientPtr = std::unique_ptr<AvahiClient, ClientDeleter>;
using ResolverPtr = std::unique_ptr<AvahiServiceResolver, ResolverDeleter>;

// Copies the entries into a record of our own; the list stays Avahi's. Entries that cannot be
// split are skipped, and a key without a value gets an empty string.
TxtRecord readTxt(AvahiStringList* list) {
    TxtRecord txt;
    for (AvahiStringList* l = list; l; l = avahi_string_list_get_next(l)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(l, &key, &value, &size) != 0) continue;
        // Built with its size because a TXT value may hold NUL bytes.
        if (key) txt.emplace(key, value ? std::string(value, size) : std::string());
        // get_pair allocates both strings, and Avahi's own allocator must free them.
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}

std::optional<ResolvedService> readAddress(AvahiIfIndex interface, const AvahiAddress* a, uint16_t port) {
    if (!a) return std::nullopt;
    ResolvedService out;
    out.port = port;
    // Avahi uses a negative index for an unspecified interface, given here as 0.
    out.interfaceIndex = interface >= 0 ? static_cast<std::uint32_t>(interface) : 0;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, a);
    out.host = text;
    if (a->proto == AVAHI_PROTO_INET) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&a->data.ipv4.address);
        out.address.assign(b, b + 4);
    } else if (a->proto == AVAHI_PROTO_INET6) {
        // The first two bytes decide whether the address is link-local (fe80::/10): the second
        // must have 10 as its top two bits. fe9a passes, since 0x9A & 0xC0 is 0x80; fec0 does not,
        // since the result is 0xC0.
        out.address.assign(a->data.ipv6.address, a->data.ipv6.address + 16);
        // Link-local addresses mean nothing without their interface.
        if (out.address[0] == 0xFE && (out.address[1] & 0xC0) == 0x80 && interface >= 0) {
            // Gives a host such as "fe80::1%eth0"; if the interface has no name any more, the host
            // stays without a scope.
            char name[IF_NAMESIZE] = {};
            if (if_indextoname(static_cast<unsigned>(interface), name)) out.host += std::string("%") + name;
        }
    } else {
        return std::nullopt;
    }
    return out;
}

std::string clientFailure(int error) { return std::string("failed(") + avahi_strerror(error) + ")"; }

// One daemon connection with its own poll thread. Avahi callbacks run on that
// thread with the poll locked; calls from elsewhere take the lock.
class AvahiConnection {
public:
    // A failed allocation leaves poll_ null, which open turns into an error text.
    AvahiConnection() : poll_(avahi_threaded_poll_new()) {}
    ~AvahiConnection() { shutdown(); }

    // Returns the error text when no client could be made.
    std::optional<std::string> open(AvahiClientCallback callback, void* userdata) {
        if (!poll_) return std::string("failed(no poll)");
        int error = 0;
        client_.reset(
            avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags(0), callback, userdata, &error));
        if (!client_) return clientFailure(error);
        // Started only once the client exists. On failure no thread is running, so the client can
        // be freed without the lock.
        if (avahi_threaded_poll_start(poll_.get()) < 0) {
            client_.reset();
            return std::string("failed(no poll thread)");
        }
        running_ = true;
        return std::nullopt;
    }

    // Stopping joins the poll thread, so this must be called from another thread and without the
    // poll lock. Once it returns no callback is running or will start, and callback state can be
    // touched without locking. The flag makes a second call harmless.
    void shutdown() {
        if (running_) {
            avahi_threaded_poll_stop(poll_.get());
            running_ = false;
        }
    }

    AvahiClient* client() const { return client_.get(); }
    AvahiThreadedPoll* poll() const { return poll_.get(); }
    bool running() const { return running_; }

    // Drops the client while the poll thread is stopped; what hangs off the
    // client must be freed before.
    void close() {
        shutdown();
        client_.reset();
    }

private:
    // Declared before client_ so that it is destroyed after it: the client uses the poll until it
    // is freed.
    PollPtr poll_;
    ClientPtr client_;
    bool running_ = false;
};

class AvahiBrowser final : public BonjourBrowser {
public:
    ~AvahiBrowser() override { stop(); }

    void start(const std::string& serviceType, std::shared_ptr<DispatchQueue> queue, ResultsHandler onResults,
               StateHandler onState) override {
        // A second start ends the earlier browse first, which reports "cancelled" to the earlier
        // handler.
        stop();
        // The handlers are in place before the connection opens because avahi_client_new may call
        // clientChanged before it returns.
        queue_ = std::move(queue);
        onResults_ = std::move(onResults);
        onState_ = std::move(onState);
        type_ = serviceType;
        connection_ = std::make_unique<AvahiConnection>();
        if (auto failure = connection_->open(&AvahiBrowser::clientChanged, this)) {
            connection_.reset();
            reportState(*failure);
            return;
        }
        // The poll thread is already running. Holding its lock keeps browsed from running until
        // browser_ is set, and keeps the error number from being changed before it is read.
        avahi_threaded_poll_lock(connection_->poll());
        browser_ = avahi_service_browser_new(connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                             nullptr, AvahiLookupFlags(0), &AvahiBrowser::browsed, this);
        const int error = browser_ ? 0 : avahi_client_errno(connection_->client());
        avahi_threaded_poll_unlock(connection_->poll());
        reportState(browser_ ? "ready" : clientFailure(error));
    }

    void stop() override {
        // Without a connection there is nothing to stop and nothing is reported, so repeated stops
        // give one "cancelled".
        if (!connection_) return;
        // The order is binding. With the thread stopped, no callback can reach the lists being
        // cleared. The resolvers and the browser must go before the client, because
        // avahi_client_free frees whatever still hangs off it and a later free would hit the same
        // object twice.
        connection_->shutdown();
        for (auto& instance : instances_) instance.sightings.clear();
        instances_.clear();
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
        connection_->close();
        connection_.reset();
        reportState("cancelled");
    }

private:
    // What a resolver's callback gets as userdata. It lives on the heap, so its address stays the
    // same when the sighting moves within its vector.
    struct ResolveContext {
        AvahiBrowser* browser;
        ServiceEndpoint endpoint;
        AvahiIfIndex interface;
        AvahiProtocol protocol;
    };
    // One interface and protocol on which an instance was seen, with its own resolver. txt is
    // empty until that resolver first answers.
    struct Sighting {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::unique_ptr<ResolveContext> context; // outlives the resolver that points at it
        ResolverPtr resolver;
        std::optional<TxtRecord> txt;
    };
    // One service as the caller sees it. Seen on eth0 over both IPv4 and IPv6, it is one instance
    // with two sightings.
    struct Instance {
        ServiceEndpoint endpoint;
        std::vector<Sighting> sightings;
    };
    // A crowded or hostile network cannot make the list grow without bound.
    static constexpr std::size_t maxInstances = 256;

    void reportState(std::string text) {
        if (!queue_ || !onState_) return;
        // The block takes copies of the handler and the text, so it can run after the browser is
        // gone.
        queue_->async([handler = onState_, text = std::move(text)] { handler(text); });
    }

    // Sends the complete list each time, not a difference. An instance takes the TXT record of its
    // first sighting that has one, and is listed without a record until then.
    void reportResults() {
        std::vector<BrowseResult> results;
        results.reserve(instances_.size());
        for (const auto& instance : instances_) {
            BrowseResult r{instance.endpoint, std::nullopt};
            for (const auto& s : instance.sightings) {
                if (s.txt) {
                    r.txt = s.txt;
                    break;
                }
            }
            results.push_back(std::move(r));
        }
        if (!queue_ || !onResults_) return;
        queue_->async([handler = onResults_, results = std::move(results)]() mutable { handler(std::move(results)); });
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        // Uses the client passed in, because during avahi_client_new the connection has no client
        // stored yet.
        if (state == AVAHI_CLIENT_FAILURE) self->reportState(clientFailure(avahi_client_errno(client)));
    }

    // Runs on the poll thread with the poll locked, which is what protects instances_ here.
    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                        void* userdata) {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->reportState(clientFailure(avahi_client_errno(self->connection_->client())));
            return;
        }
        // The remaining events, such as the end of the cached entries, name no service.
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        ServiceEndpoint ep{name ? name : "", type ? type : "", domain ? domain : ""};
        auto it = std::find_if(self->instances_.begin(), self->instances_.end(),
                               [&](const Instance& i) { return i.endpoint == ep; });
        if (event == AVAHI_BROWSER_NEW) {
            if (it == self->instances_.end()) {
                // At the limit new services are ignored, but those already listed still gain and
                // lose sightings.
                if (self->instances_.size() >= maxInstances) return;
                self->instances_.push_back(Instance{ep, {}});
                it = std::prev(self->instances_.end());
            }
            auto& sightings = it->sightings;
            // A repeated announcement for the same interface and protocol must not open a second
            // resolver.
            bool known = std::any_of(sightings.begin(), sightings.end(), [&](const Sighting& s) {
                return s.interface == interface && s.protocol == protocol;
            });
            if (!known) {
                Sighting s{interface, protocol,
                           std::make_unique<ResolveContext>(ResolveContext{self, ep, interface, protocol}), nullptr,
                           std::nullopt};
                // Kept open: the daemon reports TXT changes through it.
                s.resolver.reset(avahi_service_resolver_new(self->connection_->client(), interface, protocol, name,
                                                            type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                                            &AvahiBrowser::resolved, s.context.get()));
                // Kept even if no resolver could be made: the service is still listed, just
                // without a TXT record from this sighting.
                sightings.push_back(std::move(s));
            }
        } else if (it != self->instances_.end()) {
            auto& sightings = it->sightings;
            sightings.erase(
                std::remove_if(sightings.begin(), sightings.end(),
                               [&](const Sighting& s) { return s.interface == interface && s.protocol == protocol; }),
                sightings.end());
            // The service is gone only when its last sighting is: losing IPv6 alone leaves it
            // listed through IPv4.
            if (sightings.empty()) self->instances_.erase(it);
        }
        self->reportResults();
    }

    static void resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                         const char*, const char*, const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* userdata) {
        auto* context = static_cast<ResolveContext*>(userdata);
        // A failed lookup leaves the last known record in place.
        if (event != AVAHI_RESOLVER_FOUND) return;
        auto* self = context->browser;
        // Searches by what the context recorded at creation, so the answer goes to the sighting
        // that asked for it.
        for (auto& instance : self->instances_) {
            if (!(instance.endpoint == context->endpoint)) continue;
            for (auto& s : instance.sightings) {
                if (s.interface == context->interface && s.protocol == context->protocol) {
                    auto record = readTxt(txt);
                    // An unchanged record causes no report. The first answer always differs, even
                    // an empty record, because an empty optional is not equal to it.
                    if (s.txt == record) return;
                    s.txt = std::move(record);
                    self->reportResults();
                    return;
                }
            }
        }
    }

    std::unique_ptr<AvahiConnection> connection_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::vector<Instance> instances_;
    std::shared_ptr<DispatchQueue> queue_;
    ResultsHandler onResults_;
    StateHandler onState_;
    std::string type_;
};

// Resolves services over one connection, opened at the first request and shared by the later ones.
// The state sits in Core, so a handle can tell whether the resolver still exists.
class AvahiResolver final : public BonjourResolver {
public:
    AvahiResolver() : core_(std::make_shared<Core>()) {}
    ~AvahiResolver() override {
        // The mutex is held while the poll thread is joined, so no callback may take it: the two
        // would wait for each other. Pending resolvers are then freed before the client they
        // belong to.
        std::lock_guard lock(core_->mutex);
        if (core_->connection) core_->connection->shutdown();
        core_->pending.clear();
        if (core_->connection) core_->connection->close();
    }

    std::unique_ptr<BonjourResolution> resolve(const ServiceEndpoint& endpoint, std::shared_ptr<DispatchQueue> queue,
                                               Completion done) override {
        // Lock order is the mutex first, then the poll, here and in the handle; taking them the
        // other way round could deadlock.
        std::lock_guard lock(core_->mutex);
        if (!core_->connection) {
            auto c = std::make_unique<AvahiConnection>();
            // A connection that fails to open is not kept, so the next request tries again.
            if (c->open(&AvahiResolver::clientChanged, nullptr)) {
                queue->async([done = std::move(done)] { done(std::nullopt); });
                // Id 0 marks a handle with nothing to cancel; real ids start at 1.
                return std::make_unique<Handle>(core_, 0);
            }
            core_->connection = std::move(c);
        }
        avahi_threaded_poll_lock(core_->connection->poll());
        const std::uint64_t id = ++core_->lastID;
        // On the heap because Avahi keeps its address as userdata, which must stay the same when
        // the pending vector grows.
        auto request = std::make_unique<Request>(Request{core_.get(), id, nullptr, std::move(queue), std::move(done)});
        request->resolver.reset(avahi_service_resolver_new(
            core_->connection->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, endpoint.name.c_str(),
            endpoint.type.c_str(), endpoint.domain.empty() ? nullptr : endpoint.domain.c_str(), AVAHI_PROTO_UNSPEC,
            AvahiLookupFlags(0), &AvahiResolver::resolved, request.get()));
        if (!request->resolver) {
            auto q = request->queue;
            // The caller hears of the failure through its queue, as with an ordinary answer, not
            // during this call.
            q->async([done = std::move(request->done)] { done(std::nullopt); });
        } else {
            // Still under the poll lock, so the answer cannot come before the request is in the
            // list that drop searches.
            core_->pending.push_back(std::move(request));
        }
        avahi_threaded_poll_unlock(core_->connection->poll());
        return std::make_unique<Handle>(core_, id);
    }

private:
    struct Core;
    struct Request {
        // A plain pointer is enough, since Core owns its requests and a shared one would form a
        // cycle.
        Core* core;
        std::uint64_t id;
        ResolverPtr resolver;
        std::shared_ptr<DispatchQueue> queue;
        Completion done;
    };
    // Shared with the handles, which may outlive the resolver.
    struct Core {
        // Guards connection and lastID; pending is under the poll lock, as the callbacks change it
        // too.
        std::mutex mutex;
        std::unique_ptr<AvahiConnection> connection;
        // Changed with the poll locked: by resolve, cancel and the poll thread's answers.
        std::vector<std::unique_ptr<Request>> pending;
        std::uint64_t lastID = 0;

        // With the poll locked.
        void drop(std::uint64_t id) {
            // An unknown id is normal: the request was answered before its handle went away.
            auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p->id == id; });
            // Freeing the resolver ends the daemon's lookup; inside its own callback it is allowed.
            if (it != pending.end()) pending.erase(it);
        }
    };

    // Destroying the handle cancels the lookup. An answer already placed on the queue is still
    // delivered.
    class Handle final : public BonjourResolution {
    public:
        Handle(std::weak_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
        ~Handle() override {
            auto core = core_.lock();
            if (!core || id_ == 0) return;
            std::lock_guard lock(core->mutex);
            // A stopped connection is being torn down, and its requests are freed there.
            if (!core->connection || !core->connection->running()) return;
            avahi_threaded_poll_lock(core->connection->poll());
            core->drop(id_);
            avahi_threaded_poll_unlock(core->connection->poll());
        }

    private:
        std::weak_ptr<Core> core_;
        std::uint64_t id_;
    };

    static void clientChanged(AvahiClient*, AvahiClientState, void*) {}

    // On the poll thread with the poll locked.
    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress* a, uint16_t port,
                         AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto* request = static_cast<Request*>(userdata);
        std::optional<ResolvedService> result;
        if (event == AVAHI_RESOLVER_FOUND) result = readAddress(interface, a, port);
        // Found or failed, the first event ends the request; a failure or an unsupported address
        // gives nothing. The completion is moved out first because drop destroys the request,
        // which must not be touched afterwards.
        request->queue->async([done = std::move(request->done), result] { done(result); });
        request->core->drop(request->id);
    }

    std::shared_ptr<Core> core_;
};

} // namespace

std::unique_ptr<BonjourBrowser> makeBonjourBrowser() { return std::make_unique<AvahiBrowser>(); }
std::unique_ptr<BonjourResolver> makeBonjourResolver() { return std::make_unique<AvahiResolver>(); }

} // namespace kestrion
