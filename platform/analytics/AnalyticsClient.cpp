#include "platform/analytics/AnalyticsClient.h"

#include "platform/bundle/DataFolder.h"
#include "platform/crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <future>
#include <mutex>

namespace kestrion {

namespace {

using nlohmann::json;

// A stored queue larger than this is not ours; it is started again.
constexpr std::size_t maxStoredBytes = 16u << 20;

std::optional<std::string> newUUID() {
    auto uuid = Crypto::randomUuid();
    if (!uuid) return std::nullopt;
    const auto& b = *uuid;
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out);
}

bool plausibleId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

json toJson(const AnalyticsProperties& properties) {
    json out = json::object();
    for (const auto& [key, value] : properties) std::visit([&](const auto& v) { out[key] = v; }, value);
    return out;
}

std::string failureText(const HttpResponse& r) {
    if (!r.failure) return "statut " + std::to_string(r.status);
    switch (*r.failure) {
    case HttpFailure::transport: return "réseau";
    case HttpFailure::timeout: return "délai dépassé";
    case HttpFailure::tooLarge: return "réponse trop grande";
    case HttpFailure::cancelled: return "requête refusée";
    }
    return "?";
}

} // namespace

struct AnalyticsClient::Core {
    Core(AnalyticsConfiguration c, std::shared_ptr<HttpClient> h, std::shared_ptr<DispatchQueue> w,
         std::shared_ptr<SystemLog> l, Clock& k)
        : config(std::move(c)), http(std::move(h)), worker(std::move(w)), log(std::move(l)), clock(k) {}

    AnalyticsConfiguration config;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<DispatchQueue> worker;
    std::shared_ptr<SystemLog> log;
    Clock& clock;

    mutable std::mutex idLock;
    std::optional<std::string> deviceId;

    // The worker's alone.
    json queue = json::array();
    int failures = 0;
    std::int64_t sessionId = 0;
    std::int64_t lastEventMillis = 0;

    std::filesystem::path queueFile() const { return config.storageFolder / "events.json"; }
    std::filesystem::path idFile() const { return config.storageFolder / "device-id"; }

    std::int64_t nowMillis() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }

    void start() {
        sessionId = nowMillis();
        std::optional<std::string> id = config.deviceId;
        if (!id) {
            if (auto stored = readFileLimited(idFile(), 128)) {
                while (!stored->empty() && (stored->back() == '\n' || stored->back() == ' ')) stored->pop_back();
                if (plausibleId(*stored)) id = *stored;
            }
        }
        if (!id) {
            id = newUUID();
            if (id && !writeFileAtomically(idFile(), *id + "\n"))
                log->write("amplitude : identifiant de l’appareil non enregistré");
        }
        if (auto stored = readFileLimited(queueFile(), maxStoredBytes)) {
            json loaded = json::parse(*stored, nullptr, false);
            if (loaded.is_array()) {
                for (auto& e : loaded)
                    if (e.is_object() && e.contains("event_type")) queue.push_back(std::move(e));
            } else {
                log->write("amplitude : file d’attente illisible, recommencée");
            }
        }
        std::lock_guard g(idLock);
        deviceId = id;
    }

    void persist() {
        if (!writeFileAtomically(queueFile(), queue.dump(-1, ' ', false, json::error_handler_t::replace)))
            log->write("amplitude : file d’attente non enregistrée");
    }

    void enqueue(json event) {
        if (config.optOut) return;
        std::int64_t now = nowMillis();
        // A pause longer than the session gap starts a new session.
        if (lastEventMillis != 0 && now - lastEventMillis > config.minTimeBetweenSessions.count()) sessionId = now;
        lastEventMillis = now;
        event["device_id"] = deviceId.value_or("");
        if (config.userId) event["user_id"] = *config.userId;
        event["time"] = now;
        event["session_id"] = sessionId;
        event["insert_id"] = newUUID().value_or("");
        event["platform"] = "Linux";
        event["os_name"] = "Linux";
        event["library"] = "kestrion-analytics/1";
        queue.push_back(std::move(event));
        if (config.maxQueuedEventCount > 0 && queue.size() > static_cast<std::size_t>(config.maxQueuedEventCount))
            queue.erase(queue.begin());
        persist();
        if (queue.size() >= static_cast<std::size_t>(std::max(1, config.flushQueueSize)))
            flushNow(std::chrono::seconds(10));
    }

    // True when everything queued went out.
    bool flushNow(std::chrono::milliseconds timeout) {
        if (config.offline) return queue.empty();
        while (!queue.empty()) {
            std::size_t count = std::min(queue.size(), maxBatchEvents);
            json batch = json::array();
            for (std::size_t i = 0; i < count; ++i) batch.push_back(queue[i]);
            HttpRequest request;
            request.method = "POST";
            request.url = config.eventsURL;
            request.timeout = timeout;
            request.maxBodyBytes = 64 * 1024;
            request.httpsOnly = true;
            request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
            request.body = json{{"api_key", config.apiKey}, {"events", std::move(batch)}}.dump(
                -1, ' ', false, json::error_handler_t::replace);
            HttpResponse response = http->perform(request);
            bool sent = response.success();
            // A batch the service refuses as malformed will never pass.
            bool hopeless = response.ok() && response.status == 400;
            if (!sent && !hopeless && ++failures < config.flushMaxRetries) {
                log->write("amplitude : envoi manqué (" + failureText(response) + "), " + std::to_string(count) +
                           " événements gardés");
                return false;
            }
            if (!sent)
                log->write("amplitude : " + std::to_string(count) + " événements abandonnés (" + failureText(response) +
                           ")");
            failures = 0;
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
            persist();
            if (!sent) return false;
        }
        return true;
    }
};

AnalyticsClient::AnalyticsClient(AnalyticsConfiguration configuration, std::shared_ptr<HttpClient> http,
                                 std::shared_ptr<DispatchQueue> worker, std::shared_ptr<SystemLog> log, Clock& clock)
    : core_(
          std::make_shared<Core>(std::move(configuration), std::move(http), std::move(worker), std::move(log), clock)) {
    auto core = core_;
    core->worker->async([core] { core->start(); });
    auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(core->config.flushInterval);
    if (interval.count() > 0) {
        std::weak_ptr<Core> weak = core;
        timer_ = core->worker->repeating(interval, interval, [weak] {
            if (auto c = weak.lock()) c->flushNow(std::chrono::seconds(10));
        });
    }
}

AnalyticsClient::~AnalyticsClient() {
    if (timer_) timer_->cancel();
    if (core_->config.flushEventsOnClose) {
        auto core = core_;
        core->worker->async([core] { core->flushNow(std::chrono::seconds(2)); });
    }
}

void AnalyticsClient::track(const std::string& eventType, const AnalyticsProperties& properties) {
    json event{{"event_type", eventType}, {"event_properties", toJson(properties)}};
    auto core = core_;
    core->worker->async([core, event = std::move(event)]() mutable { core->enqueue(std::move(event)); });
}

void AnalyticsClient::identify(const AnalyticsProperties& set) {
    json event{{"event_type", "$identify"}, {"user_properties", {{"$set", toJson(set)}}}};
    auto core = core_;
    core->worker->async([core, event = std::move(event)]() mutable { core->enqueue(std::move(event)); });
}

void AnalyticsClient::flush() {
    auto core = core_;
    core->worker->async([core] { core->flushNow(std::chrono::seconds(10)); });
}

bool AnalyticsClient::flushAndWait(std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto core = core_;
    core->worker->async([core, done, bound] { done->set_value(core->flushNow(bound)); });
    return result.wait_for(bound) == std::future_status::ready && result.get();
}

std::optional<std::string> AnalyticsClient::deviceId() const {
    std::lock_guard g(core_->idLock);
    return core_->deviceId;
}

const AnalyticsConfiguration& AnalyticsClient::configuration() const { return core_->config; }

} // namespace kestrion
