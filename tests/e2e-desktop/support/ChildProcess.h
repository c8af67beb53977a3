#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kestrion::test {

// A program the test runs beside itself: its standard input is ours to write,
// its standard output is read line by line on a thread of ours, its standard
// error goes to a file. Dropping it ends the program (SIGTERM, then SIGKILL).
class ChildProcess final {
public:
    struct Spec {
        std::string program;
        std::vector<std::string> arguments;
        // Added to, or replacing, this process's environment.
        std::vector<std::pair<std::string, std::string>> environment;
        std::string stderrFile;
    };
    using LinePredicate = std::function<bool(const std::string&)>;

    // Null, with why, when the program cannot be started.
    static std::unique_ptr<ChildProcess> start(const Spec& spec, std::string& why);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False once the program no longer reads.
    bool writeLine(const std::string& line);
    void closeInput();

    // The first line at index `from` or later that satisfies the predicate,
    // waiting for it up to `limit`; with its index.
    std::optional<std::pair<std::size_t, std::string>> waitForLine(const LinePredicate& predicate,
                                                                   std::chrono::milliseconds limit,
                                                                   std::size_t from = 0);
    std::vector<std::string> lines() const;
    bool outputEnded() const;

    // Waits for the program to end by itself; its wait status.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    void readOutput(int fd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace kestrion::test
