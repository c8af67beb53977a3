#include "Kestrion/engine/FileDescriptorLink.h"

#include "Kestrion/engine/USBMux.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/socket/SocketIO.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrion {

using namespace std::chrono_literals;

struct FileDescriptorLink::State final : std::enable_shared_from_this<State> {
    explicit State(int descriptor) : fd(descriptor) {}

    const int fd;

    // The link's flags, its close callback and the pending count.
    std::mutex lock;
    bool closed = false;
    bool failed = false;
    bool closeScheduled = false;
    bool opened = false;
    CloseHandler onClosed;
    std::int64_t pending = 0;

    // The writer: one thread running jobs in order. It ends once the close has
    // run or the link is gone and nothing is left to write.
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<std::function<void()>> jobs;
    bool writerRunning = false;
    bool writerFinish = false;

    // The reader and the final close. The descriptor is closed only once no
    // reader can touch it, so its number is never reused under a running read.
    std::mutex fdMutex;
    std::condition_variable readerDone;
    bool readerRunning = false;
    bool shutDown = false;
    bool closeWanted = false;
    bool fdClosed = false;

    void post(std::function<void()> job) {
        std::lock_guard guard(jobsMutex);
        jobs.push_back(std::move(job));
        if (!writerRunning) {
            writerRunning = true;
            std::thread([self = shared_from_this()] { self->writerLoop(); }).detach();
        }
        jobsReady.notify_one();
    }

    void finishWriter() {
        std::lock_guard guard(jobsMutex);
        writerFinish = true;
        jobsReady.notify_one();
    }

    void writerLoop() {
        setCurrentThreadName(writerName);
        std::unique_lock guard(jobsMutex);
        for (;;) {
            jobsReady.wait(guard, [this] { return !jobs.empty() || writerFinish; });
            if (jobs.empty()) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            guard.unlock();
            job();
            job = nullptr;
            guard.lock();
        }
        writerRunning = false;
    }

    void readLoop(const DataHandler& onData) {
        setCurrentThreadName(readerName);
        std::vector<std::uint8_t> buffer(readSize);
        std::string reason;
        for (;;) {
            int error = 0;
            const auto n = SocketIO::readSome(fd, buffer.data(), buffer.size(), &error);
            if (n > 0) {
                if (onData) onData(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
                continue;
            }
            reason = n == 0 ? std::string(endOfStreamText) : std::string(readErrorText) + SocketIO::errorText(error);
            break;
        }
        fail(reason);
        std::lock_guard guard(fdMutex);
        readerRunning = false;
        if (closeWanted) closeNow();
        readerDone.notify_all();
    }

    void fail(const std::string& reason) {
        CloseHandler taken;
        {
            std::lock_guard guard(lock);
            if (!closed) taken = std::move(onClosed);
            closed = true;
            failed = true;
            onClosed = nullptr;
        }
        scheduleClose();
        if (taken) taken(reason);
    }

    void performWrite(const std::vector<std::uint8_t>& bytes) {
        bool skip;
        {
            std::lock_guard guard(lock);
            skip = failed;
        }
        int error = 0;
        const bool written = skip || writeAll(fd, bytes, &error);
        {
            std::lock_guard guard(lock);
            pending -= static_cast<std::int64_t>(bytes.size());
            if (!written) failed = true;
        }
        if (!written) fail(std::string(writeErrorText) + SocketIO::errorText(error));
    }

    void scheduleClose() {
        {
            std::lock_guard guard(lock);
            if (closeScheduled) return;
            closeScheduled = true;
        }
        post([this] {
            closeDescriptor();
            finishWriter();
        });
    }

    // Shut down (a blocked read returns), give the reader 2 s to end, close. A
    // reader still busy then (inside onData, say) closes it as it ends.
    void closeDescriptor() {
        std::unique_lock guard(fdMutex);
        if (shutDown) return;
        shutDown = true;
        SocketIO::shutdownBoth(fd);
        readerDone.wait_for(guard, 2s, [this] { return !readerRunning; });
        closeWanted = true;
        if (!readerRunning) closeNow();
    }

    void closeNow() {
        if (fdClosed) return;
        fdClosed = true;
        SocketIO::close(fd);
    }
};

FileDescriptorLink::FileDescriptorLink(int descriptor)
    : descriptor_(descriptor), state_(std::make_shared<State>(descriptor)) {}

FileDescriptorLink::~FileDescriptorLink() {
    // Writes already handed over still go out; the writer then ends.
    state_->finishWriter();
}

std::size_t FileDescriptorLink::pendingBytes() const {
    std::lock_guard guard(state_->lock);
    return state_->pending > 0 ? static_cast<std::size_t>(state_->pending) : 0;
}

void FileDescriptorLink::open(DataHandler onData, CloseHandler onClosed) {
    {
        std::lock_guard guard(state_->lock);
        state_->onClosed = std::move(onClosed);
        if (state_->opened || state_->closed) return;
        state_->opened = true;
        std::lock_guard fdGuard(state_->fdMutex);
        state_->readerRunning = true;
    }
    std::thread([state = state_, onData = std::move(onData)] { state->readLoop(onData); }).detach();
}

void FileDescriptorLink::send(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->closed) return;
        state_->pending += static_cast<std::int64_t>(bytes.size());
    }
    auto* state = state_.get();
    // The writer thread holds the state while it runs this job.
    state_->post([state, bytes = std::move(bytes)] { state->performWrite(bytes); });
}

void FileDescriptorLink::close() {
    {
        std::lock_guard guard(state_->lock);
        state_->closed = true;
        state_->onClosed = nullptr;
    }
    state_->scheduleClose();
}

} // namespace kestrion
