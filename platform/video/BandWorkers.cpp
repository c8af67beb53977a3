/*
 * Shares one job among helper threads and the caller. run() publishes the job under the lock and
 * wakes the helpers; everyone then claims band numbers until none remain, and the caller waits for
 * the last band to finish.
 */
#include "platform/video/BandWorkers.h"

#include <algorithm>

namespace kestrion {

BandWorkers::BandWorkers(int threads) {
    for (int i = 1; i < std::max(threads, 1); ++i) helpers_.emplace_back([this] { help(); });
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : helpers_) t.join();
}

void BandWorkers::run(int bands, const std::function<void(int)>& job) {
    if (bands <= 0) return;
    if (helpers_.empty() || bands == 1) {
        for (int b = 0; b < bands; ++b) job(b);
        return;
    }
    std::unique_lock guard(lock_);
    job_ = &job;
    bands_ = bands;
    next_ = 0;
    unfinished_ = bands;
    ++generation_;
    wake_.notify_all();
    work(guard);
    // Bands claimed by helpers may still be running, and job_ points at the caller's function, so
    // returning earlier would leave them a dangling pointer.
    done_.wait(guard, [this] { return unfinished_ == 0; });
    job_ = nullptr;
}

void BandWorkers::work(std::unique_lock<std::mutex>& guard) {
    while (job_ != nullptr && next_ < bands_) {
        // Claimed under the lock, so no two threads get the same band; the job itself runs
        // unlocked.
        const int band = next_++;
        const auto* job = job_;
        guard.unlock();
        (*job)(band);
        guard.lock();
        if (--unfinished_ == 0) done_.notify_all();
    }
}

void BandWorkers::help() {
    std::unique_lock guard(lock_);
    std::size_t seen = 0;
    for (;;) {
        // The generation keeps a helper from rejoining a job it has already worked on.
        wake_.wait(guard, [&] { return stopping_ || (generation_ != seen && job_ != nullptr); });
        if (stopping_) return;
        seen = generation_;
        work(guard);
    }
}

} // namespace kestrion
