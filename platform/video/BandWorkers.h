#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrion {

// A few threads that share one job cut into bands; the caller works on a band
// too and returns when every band is done. One job at a time.
class BandWorkers final {
public:
    // `threads` counts the caller: 1 runs everything on the caller's thread.
    explicit BandWorkers(int threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int threads() const { return int(helpers_.size()) + 1; }
    // Runs job(0) … job(bands − 1), each once, spread over the threads.
    void run(int bands, const std::function<void(int band)>& job);

private:
    void help();
    // Takes and runs bands of the current job until none is left; under lock_.
    void work(std::unique_lock<std::mutex>& guard);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    int bands_ = 0;
    int next_ = 0;
    int unfinished_ = 0;
    std::size_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace kestrion
