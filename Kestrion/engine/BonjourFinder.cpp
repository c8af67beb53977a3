#include "Kestrion/engine/BonjourFinder.h"

#include "kit/ProtocolV1.h"
#include "kit/SanitizedName.h"

#include <algorithm>

namespace kestrion {

std::shared_ptr<BonjourFinder> BonjourFinder::create(std::unique_ptr<BonjourBrowser> browser, QueueFactory& queues,
                                                     LineLog& log) {
    return std::shared_ptr<BonjourFinder>(
        new BonjourFinder(std::move(browser), queues.makeQueue("kestrion.bonjour"), log));
}

BonjourFinder::BonjourFinder(std::unique_ptr<BonjourBrowser> browser, std::shared_ptr<DispatchQueue> queue,
                             LineLog& log)
    : queue_(std::move(queue)), platformBrowser_(std::move(browser)), log_(log) {}

BonjourFinder::~BonjourFinder() {
    // The platform browser stops its own thread; its queued reports hold the
    // finder weakly and find it gone.
    if (platformBrowser_) platformBrowser_->stop();
}

void BonjourFinder::enqueue(Task task) { queue_->async(std::move(task)); }

void BonjourFinder::start() {
    std::weak_ptr<BonjourFinder> weak = weak_from_this();
    enqueue([weak] {
        if (auto self = weak.lock()) self->startBrowsing();
    });
}

void BonjourFinder::stop() {
    std::weak_ptr<BonjourFinder> weak = weak_from_this();
    enqueue([weak] {
        if (auto self = weak.lock()) self->stopBrowsing();
    });
}

void BonjourFinder::startBrowsing() {
    assertOnQueue(*queue_);
    if (!platformBrowser_) return;
    std::weak_ptr<BonjourFinder> weak = weak_from_this();
    platformBrowser_->start(
        std::string(ProtocolV1::serviceType), queue_,
        [weak](std::vector<BrowseResult> results) {
            if (auto self = weak.lock()) self->resultsChanged(results);
        },
        [weak](std::string state) {
            if (auto self = weak.lock()) self->logState(state);
        });
    browsing_ = true;
}

void BonjourFinder::stopBrowsing() {
    assertOnQueue(*queue_);
    if (browsing_ && platformBrowser_) platformBrowser_->stop();
    browsing_ = false;
    found_.clear();
}

std::vector<BonjourFinder::Screen> BonjourFinder::found() const {
    std::vector<Screen> copy;
    if (!queue_->sync([&] { copy = found_; })) copy = found_;
    return copy;
}

void BonjourFinder::logState(const std::string& state) {
    assertOnQueue(*queue_);
    log_.write("Bonjour : recherche " + state);
}

void BonjourFinder::resultsChanged(const std::vector<BrowseResult>& results) {
    assertOnQueue(*queue_);
    const std::vector<Screen> previous = found_;
    auto wasListed = [&](const ServiceEndpoint& e) {
        return std::any_of(previous.begin(), previous.end(), [&](const Screen& s) {
            const auto* p = std::get_if<ServiceEndpoint>(&s.endpoint);
            return p && *p == e;
        });
    };
    // Results already listed are examined first, so a crowd cannot push them out.
    std::vector<const BrowseResult*> ordered;
    ordered.reserve(results.size());
    for (const auto& r : results) {
        if (wasListed(r.endpoint)) ordered.push_back(&r);
    }
    for (const auto& r : results) {
        if (!wasListed(r.endpoint)) ordered.push_back(&r);
    }
    if (ordered.size() > maxExamined) ordered.resize(maxExamined);

    std::vector<Screen> next;
    for (const BrowseResult* r : ordered) {
        const std::string* rawId = nullptr;
        if (r->txt) {
            auto it = r->txt->find("id");
            if (it != r->txt->end() && !it->second.empty()) rawId = &it->second;
        }
        if (rawId) {
            std::string id = sanitizedName(*rawId);
            if (id.empty()) continue;
            std::string name;
            if (auto it = r->txt->find("name"); it != r->txt->end()) name = sanitizedName(it->second);
            auto tls = r->txt->find("tls");
            next.push_back(
                Screen{std::move(id), std::move(name), r->endpoint, tls != r->txt->end() && tls->second == "1"});
            continue;
        }
        // An announcement that briefly loses its id keeps its earlier identity.
        auto earlier = std::find_if(previous.begin(), previous.end(), [&](const Screen& s) {
            const auto* p = std::get_if<ServiceEndpoint>(&s.endpoint);
            return p && *p == r->endpoint;
        });
        if (earlier != previous.end()) next.push_back(*earlier);
    }
    found_ = std::move(next);

    std::string line = "Bonjour : " + std::to_string(results.size()) + " annonce(s), " + std::to_string(found_.size()) +
                       " écran(s) avec leur id : ";
    for (std::size_t i = 0; i < found_.size(); ++i) {
        if (i > 0) line += ", ";
        line += "« " + found_[i].name + " »";
    }
    log_.write(line);
}

} // namespace kestrion
