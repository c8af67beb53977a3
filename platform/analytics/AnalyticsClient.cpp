/*
 * Turns tracked events into stored JSON lines and posts them in batches, dropping them from memory
 * and disk once the service has taken or refused them. The public methods only build an event or a
 * request and pass it to the worker, where Core does the rest: load at start, enqueue, trim, save
 * and send. The queue in memory and the file mirror each other: a new event is appended, while
 * removals rewrite the file whole. Work on the worker holds its own reference to Core, so it may
 * finish after the client is gone. Only the device id is read from other threads, under its own
 * lock.
 */
#include "platform/analytics/AnalyticsClient.h"

#include "platform/bundle/DataFolder.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>

namespace kestrion {

namespace {

using nlohmann::json;

// A stored queue larger than this is not ours; it is started again.
constexpr std::size_t maxStoredBytes = 16u << 20;
constexpr std::size_t maxQueuedBytes = AnalyticsClient::maxQueuedBytes;
constexpr std::chrono::milliseconds maxRetryDelay = AnalyticsClient::maxRetryDelay;

// Nothing when the random generator fails; callers decide what stands in.
std::optional<std::string> newUUID() {
    auto uuid = Crypto::randomUuid();
    if (!uuid) return std::nullopt;
    const auto& b = *uuid;
    // 32 hex digits, 4 hyphens and the closing NUL.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out);
}

// Checks an identifier read from disk: 1 to 64 ASCII letters, digits or hyphens in the default
// locale. The cast matters because isalnum is undefined for negative char values.
bool plausibleId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

json toJson(const AnalyticsProperties& properties) {
    json out = json::object();
    // The visit assigns the held type itself, so a bool stays true or false in the JSON and a
    // number stays a number.
    for (const auto& [key, value] : properties) std::visit([&](const auto& v) { out[key] = v; }, value);
    return out;
}

std::string failureText(const HttpResponse& r) {
    // Without a transport failure there was an answer, so its status tells what went wrong.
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

    // Guards deviceId for readers outside the worker; start writes it once.
    mutable std::mutex idLock;
    std::optional<std::string> deviceId;

    // The worker's alone. Each event as the compact JSON line it is stored as.
    std::deque<std::string> queue;
    // Counts each line plus its newline, so it equals the size persist writes. push and popFront
    // keep it in step; changing the queue directly would break the ceiling check.
    std::size_t queuedBytes = 0;
    int failures = 0;
    // No automatic flush before this time after a failure (milliseconds).
    std::int64_t retryAtMillis = 0;
    std::int64_t sessionId = 0;
    std::int64_t lastEventMillis = 0;

    std::filesystem::path queueFile() const { return config.storageFolder / "events.jsonl"; }
    // The older form: the whole queue as one JSON array.
    std::filesystem::path legacyQueueFile() const { return config.storageFolder / "events.json"; }
    std::filesystem::path idFile() const { return config.storageFolder / "device-id"; }

    std::int64_t nowMillis() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }

    void push(std::string line) {
        queuedBytes += line.size() + 1;
        queue.push_back(std::move(line));
    }

    void popFront(std::size_t count) {
        for (std::size_t i = 0; i < count && !queue.empty(); ++i) {
            queuedBytes -= queue.front().size() + 1;
            queue.pop_front();
        }
    }

    // Gives the compact text of an event, or nothing for a value that is not an object with an
    // event_type; a failed parse also ends here, as its discarded value is no object. Compact
    // output escapes newlines inside strings, so one event stays one line of the file. Invalid
    // UTF-8 is replaced, where the default handler would throw.
    static std::optional<std::string> storedLine(json event) {
        if (!event.is_object() || !event.contains("event_type")) return std::nullopt;
        return event.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    void start() {
        // The first session begins at start, and events keep this id until a long pause.
        sessionId = nowMillis();
        std::optional<std::string> id = config.deviceId;
        if (!id) {
            if (auto stored = readFileLimited(idFile(), 128)) {
                while (!stored->empty() && (stored->back() == '\n' || stored->back() == ' ')) stored->pop_back();
                if (plausibleId(*stored)) id = *stored;
            }
        }
        if (!id) {
            // An id that cannot be saved still serves this run; the next start will make another.
            // When no random bytes come, the id stays empty.
            id = newUUID();
            if (id && !writeFileAtomically(idFile(), *id + "\n"))
                log->write("amplitude : identifiant de l’appareil non enregistré");
        }
        {
            std::lock_guard g(idLock);
            deviceId = id;
        }
        loadQueue();
    }

    // Loads the older array first, then the line file, so older events stay at the front, where
    // trimming and sending begin.
    void loadQueue() {
        std::error_code ec;
        bool rewrite = false;
        bool damaged = false;
        if (config.migrateLegacyData) {
            FileRead legacy = readFileChecked(legacyQueueFile(), maxStoredBytes);
            // True whenever something stands at the path, readable or not. Unreadable content
            // becomes a null JSON value, which is no array and so counts as damaged.
            if (legacy.bytes || legacy.problem != FileProblem::missing) {
                json loaded = legacy.bytes ? json::parse(*legacy.bytes, nullptr, false) : json();
                if (loaded.is_array()) {
                    for (auto& e : loaded)
                        if (auto line = storedLine(std::move(e))) push(std::move(*line));
                } else {
                    damaged = true;
                }
                // Removed so that the next start does not load the same events again.
                std::filesystem::remove(legacyQueueFile(), ec);
                rewrite = true;
            }
        }
        FileRead stored = readFileChecked(queueFile(), maxStoredBytes);
        if (stored.bytes) {
            const std::string& text = *stored.bytes;
            std::size_t from = 0;
            while (from < text.size()) {
                std::size_t end = text.find('\n', from);
                // A last line without its newline is still tried; it is kept if it parses whole.
                if (end == std::string::npos) end = text.size();
                std::string_view one(text.data() + from, end - from);
                from = end + 1;
                if (one.empty()) continue;
                auto line = storedLine(json::parse(one, nullptr, false));
                // A line cut by a crash while it was appended, or damaged since.
                if (!line) {
                    rewrite = true;
                    continue;
                }
                push(std::move(*line));
            }
        } else if (stored.problem != FileProblem::missing) {
            damaged = true;
            rewrite = true;
        }
        if (damaged) log->write("amplitude : file d’attente illisible, recommencée");
        // bound runs first in every case and saves by itself when it trims, so the file is written
        // here only when it did not.
        if (!bound() && rewrite) persist();
    }

    // The whole queue, written aside and renamed over the file.
    void persist() {
        std::string bytes;
        bytes.reserve(queuedBytes);
        for (const auto& line : queue) {
            bytes += line;
            bytes += '\n';
        }
        if (!writeFileAtomically(queueFile(), bytes)) log->write("amplitude : file d’attente non enregistrée");
    }

    // One event at the end of the file; the file is written whole only when
    // events leave the queue.
    void append(const std::string& line) {
        makeFolders(config.storageFolder);
        UniqueFd fd = openForAppend(queueFile());
        if (!fd || !writeAll(fd.get(), line + '\n')) {
            // Whatever stood at the path is replaced by the queue as it is.
            log->write("amplitude : file d’attente non enregistrée");
            persist();
        }
    }

    // Keeps the queue within its count (when the configuration gives one) and
    // its ceiling in bytes; the oldest go first, down to nine tenths of the
    // bound so that a full queue is not written whole at every event. True
    // when it trimmed (and wrote the file).
    bool bound() {
        // Zero or a negative count means no count limit.
        const std::size_t countLimit = config.maxQueuedEventCount > 0
                                           ? static_cast<std::size_t>(config.maxQueuedEventCount)
                                           : 0;
        const bool overCount = countLimit && queue.size() > countLimit;
        const bool overBytes = queuedBytes > maxQueuedBytes;
        if (!overCount && !overBytes) return false;
        // With a limit of 100, the 101st event cuts the queue to 100 - 10 = 90, leaving room for
        // ten cheap appends before the next full write. Below 10 the division gives 0, so a limit
        // of 5 cuts to 5. Without a limit the target is the present size, which the loop can never
        // exceed.
        const std::size_t countTarget = countLimit ? countLimit - countLimit / 10 : queue.size();
        const std::size_t bytesTarget = maxQueuedBytes - maxQueuedBytes / 10;
        std::size_t dropped = 0;
        // Exceeding either bound trims to both targets.
        while (!queue.empty() && (queue.size() > countTarget || queuedBytes > bytesTarget)) {
            popFront(1);
            ++dropped;
        }
        log->write("amplitude : file d’attente pleine, " + std::to_string(dropped) +
                   " événements les plus anciens abandonnés");
        persist();
        return true;
    }

    void enqueue(json event) {
        if (config.optOut) return;
        std::int64_t now = nowMillis();
        // A pause longer than the session gap starts a new session.
        if (lastEventMillis != 0 && now - lastEventMillis > config.minTimeBetweenSessions.count()) sessionId = now;
        lastEventMillis = now;
        // Read without the lock because the worker is also the only writer.
        event["device_id"] = deviceId.value_or("");
        if (config.userId) event["user_id"] = *config.userId;
        event["time"] = now;
        event["session_id"] = sessionId;
        // Fixed and stored with the event, so a batch sent again carries the same insert_id as the
        // first time.
        event["insert_id"] = newUUID().value_or("");
        event["platform"] = "Linux";
        event["os_name"] = "Linux";
        event["library"] = "kestrion-analytics/1";
        // The fields the program asked not to be tracked never leave it.
        for (const auto& field : config.disabledTrackingFields) event.erase(field);
        // Serialized after the erasures; if event_type itself is a disabled field, the event is
        // dropped here.
        auto line = storedLine(std::move(event));
        if (!line) return;
        push(*line);
        // When bound trimmed, it wrote the whole queue with this event in it; appending as well
        // would store the event twice.
        if (!bound()) append(*line);
        // The floor of 1 keeps a negative size from turning into a huge unsigned number and
        // stopping these flushes.
        if (queue.size() >= static_cast<std::size_t>(std::max(1, config.flushQueueSize)))
            flushNow(std::chrono::seconds(10), true);
    }

    // The wait before the next automatic attempt after `failures` failures in
    // a row: the flush interval, doubled at each failure, at most an hour.
    std::chrono::milliseconds retryDelay() const {
        // With a 30 s interval the waits are 30, 60, 120, 240 and 480 s after failures one to
        // five. The 1 s floor also gives a zero interval something to double.
        std::chrono::milliseconds delay = std::max(config.flushInterval, std::chrono::milliseconds(1000));
        for (int i = 1; i < failures && delay < maxRetryDelay; ++i) delay *= 2;
        return std::min<std::chrono::milliseconds>(delay, maxRetryDelay);
    }

    // True when everything queued went out. An automatic flush waits out the
    // delay after a failure; one asked for (at start, at quit) does not.
    bool flushNow(std::chrono::milliseconds timeout, bool automatic = false) {
        // Offline counts as done only when nothing is waiting.
        if (config.offline) return queue.empty();
        if (automatic && nowMillis() < retryAtMillis) return false;
        while (!queue.empty()) {
            std::size_t count = std::min(queue.size(), maxBatchEvents);
            // The stored lines are already JSON and are joined as they are; only the key needs
            // quoting and escaping.
            std::string body = "{\"api_key\":" +
                               json(config.apiKey).dump(-1, ' ', false, json::error_handler_t::replace) +
                               ",\"events\":[";
            for (std::size_t i = 0; i < count; ++i) {
                if (i) body += ',';
                body += queue[i];
            }
            body += "]}";
            HttpRequest request;
            request.method = "POST";
            request.url = config.eventsURL;
            request.timeout = timeout;
            request.maxBodyBytes = 64 * 1024;
            request.httpsOnly = true;
            request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
            request.body = std::move(body);
            HttpResponse response = http->perform(request);
            bool sent = response.success();
            // A batch the service refuses as malformed will never pass.
            bool hopeless = response.ok() && response.status == 400;
            // The order of the tests matters: failures grows only for an attempt that may be
            // repeated. With a maximum of 6, failures one to five keep the batch and return; the
            // sixth falls through and drops it.
            if (!sent && !hopeless && ++failures < config.flushMaxRetries) {
                retryAtMillis = nowMillis() + retryDelay().count();
                log->write("amplitude : envoi manqué (" + failureText(response) + "), " + std::to_string(count) +
                           " événements gardés");
                return false;
            }
            if (!sent)
                log->write("amplitude : " + std::to_string(count) + " événements abandonnés (" + failureText(response) +
                           ")");
            // Reached when the batch was sent or given up; either way the next one starts with a
            // clean count and no delay.
            failures = 0;
            retryAtMillis = 0;
            popFront(count);
            // Saved after each batch, so a restart during a long flush does not send the earlier
            // batches again.
            persist();
            // After a dropped batch the rest waits for a later flush.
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
    // Queued before the constructor returns, ahead of any event or flush a caller can ask for.
    core->worker->async([core] { core->start(); });
    auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(core->config.flushInterval);
    // A zero or negative interval means no timer; the other flushes still work.
    if (interval.count() > 0) {
        // The timer's block holds Core weakly, so the timer alone does not keep it alive.
        std::weak_ptr<Core> weak = core;
        timer_ = core->worker->repeating(interval, interval, [weak] {
            if (auto c = weak.lock()) c->flushNow(std::chrono::seconds(10), true);
        });
    }
}

AnalyticsClient::~AnalyticsClient() {
    // Cancelled first, so that the timer adds no further flushes behind the closing one.
    if (timer_) timer_->cancel();
    if (core_->config.flushEventsOnClose) {
        // The task takes its own reference because core_ goes with this object. The destructor
        // does not wait for it; the 2 s limit applies to each request.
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
    // Takes the same path as an ordinary event, so it keeps its place among them and gets the same
    // common fields.
    json event{{"event_type", "$identify"}, {"user_properties", {{"$set", toJson(set)}}}};
    auto core = core_;
    core->worker->async([core, event = std::move(event)]() mutable { core->enqueue(std::move(event)); });
}

void AnalyticsClient::flush() {
    auto core = core_;
    core->worker->async([core] { core->flushNow(std::chrono::seconds(10)); });
}

bool AnalyticsClient::flushAndWait(std::chrono::milliseconds bound) {
    // Shared with the task, which may set the value after the caller has given up waiting.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto core = core_;
    core->worker->async([core, done, bound] { done->set_value(core->flushNow(bound)); });
    // `bound` limits each request and also the whole wait, including work already queued on the
    // worker. get is called only once the value is there, so it cannot block; it is false too when
    // events remain.
    return result.wait_for(bound) == std::future_status::ready && result.get();
}

std::optional<std::string> AnalyticsClient::deviceId() const {
    std::lock_guard g(core_->idLock);
    return core_->deviceId;
}

// Handed out without a lock, as Core does not change its configuration after construction.
const AnalyticsConfiguration& AnalyticsClient::configuration() const { return core_->config; }

} // namespace kestrion
