#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// What the Wi-Fi search keeps of each paired screen from one tick to the next:
// when it may be called again and how long its next rest is, which of its
// announcements is called next, how often in a row it refused our key, and what
// the log last said of the reachable screens and of those to plug in again. It
// also holds the one address resolution in flight. Engine queue only.
class WifiSearch final {
public:
    using Date = std::chrono::system_clock::time_point;

    // Whether `id` rests at `now` and must not be called.
    bool resting(const std::string& id, Date now) const;
    // Which of the `count` announcements of `id` to call now (from 0); the next
    // call takes the one after it.
    std::int64_t nextTurn(const std::string& id, std::int64_t count);

    // The screen is busy with another link, or its announcement leads to an
    // address outside: it rests 5 s, then twice as long each time, up to 30 s.
    // Returns the rest in seconds.
    double restBusy(const std::string& id, Date now);
    // A Wi-Fi link to `id` ended before the screen's hello. `keyRefused`: the
    // screen refused our key and no other device announces that id. A third
    // refusal in a row rests the screen 30 s and asks for the cable; the rest
    // otherwise starts at 1 s and doubles. Returns whether the count of
    // refusals changed, so the screens to plug in again may have.
    bool endedBeforeHello(const std::string& id, bool keyRefused, Date now);
    // The screen answered on Wi-Fi: its rests are over. Returns whether it had
    // refused our key before.
    bool answered(const std::string& id);
    // The screen was given a new key: it may be called at once.
    void keyReplaced(const std::string& id);
    // The screen's key is gone: nothing of it is kept.
    void forget(const std::string& id);
    // Every screen may be called at once.
    void endRests();

    // Whether the screen refused our key on its last call.
    bool refusedKey(const std::string& id) const;
    // The screens whose key was refused three times in a row, sorted.
    std::vector<std::string> needingCable() const;
    // Each records the list as the one the log says now; true when it differs
    // from the last one, so the line is due.
    bool noteReachable(std::vector<std::string> ids);
    bool noteNeedingCable(std::vector<std::string> ids);

    // One resolution at a time. It holds the search for the link generation
    // that asked for it; a later generation drops its answer and searches anew.
    void beginResolving(std::int64_t generation);
    void endResolving();
    bool resolving(std::int64_t generation) const;

private:
    // The next rest of `id`: `first`, then twice the last one, up to the longest.
    double nextStep(const std::string& id, double first);

    std::map<std::string, Date> busyUntil_;
    std::map<std::string, double> busyStep_;
    std::map<std::string, std::int64_t> turns_;
    std::map<std::string, std::int64_t> refusals_;
    std::vector<std::string> reachableNoted_;
    std::vector<std::string> needingCableNoted_;
    std::optional<std::int64_t> resolvingFor_;
};

} // namespace kestrion
