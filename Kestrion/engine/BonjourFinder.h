#pragma once

#include "platform/bonjour/BonjourBrowser.h"
#include "platform/bonjour/NetworkEndpoint.h"
#include "platform/dispatch/DispatchQueue.h"
#include "Kestrion/pipeline/LineLog.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrion {

// Keeps the list of screens announced on the local network. It never calls the
// engine: the engine reads `found()` on each search tick.
class BonjourFinder final : public std::enable_shared_from_this<BonjourFinder> {
public:
    struct Screen {
        std::string id;
        std::string name;
        NetworkEndpoint endpoint;
        bool secure = false;
        bool operator==(const Screen&) const = default;
    };

    // At most this many results are examined per update.
    static constexpr std::size_t maxExamined = 64;

    static std::shared_ptr<BonjourFinder> create(std::unique_ptr<BonjourBrowser> browser, QueueFactory& queues,
                                                 LineLog& log);
    ~BonjourFinder();

    void start();
    void stop();
    // The list as of the last update, read with a hop onto the finder's queue.
    std::vector<Screen> found() const;

    // On the finder's queue: one complete result set from the browser.
    void resultsChanged(const std::vector<BrowseResult>& results);
    void logState(const std::string& state);
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    BonjourFinder(const BonjourFinder&) = delete;
    BonjourFinder& operator=(const BonjourFinder&) = delete;

private:
    BonjourFinder(std::unique_ptr<BonjourBrowser> browser, std::shared_ptr<DispatchQueue> queue, LineLog& log);
    void startBrowsing();
    void stopBrowsing();
    void enqueue(Task task);

    std::shared_ptr<DispatchQueue> queue_;
    std::unique_ptr<BonjourBrowser> platformBrowser_;
    LineLog& log_;
    bool browsing_ = false;
    std::vector<Screen> found_;
};

} // namespace kestrion
