#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace kestrion::e2e {

// One child process of an end-to-end test: its standard input is ours to
// write, its output is kept line by line. It dies with the test: it gets
// SIGKILL if the test thread that made it ends, and the destructor stops it.
class Process final {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Nothing when it cannot be started.
    static std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                          const Environment& environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    bool writeLine(const std::string& line);
    void closeInput();
    void signal(int number);

    // The index of the first output line at or after `from` that matches, waiting
    // up to `limit` for it; nothing when it did not come (or the process ended).
    std::optional<std::size_t> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit, std::size_t from = 0);
    std::optional<std::size_t> waitForText(const std::string& text, std::chrono::milliseconds limit,
                                           std::size_t from = 0);
    // The exit status once the process has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    std::vector<std::string> lines() const;
    std::size_t lineCount() const;
    std::string errorText() const;
    // The last output lines and the error output, for failure messages.
    std::string tail(std::size_t count = 40) const;

private:
    Process() = default;
    void readLoop(int fd, bool isOutput);
    void reap();

    pid_t pid_ = -1;
    std::string name_;
    int input_ = -1;
    std::thread outReader_;
    std::thread errReader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string errors_;
    bool outputEnded_ = false;
    std::optional<int> exit_;
};

} // namespace kestrion::e2e
