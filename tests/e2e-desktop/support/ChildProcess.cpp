/*
 * Runs a program with its standard input and output on pipes and turns its output into lines a
 * test can wait for. start spawns it and hands the output pipe to a thread running readOutput,
 * which appends finished lines to lines_ under mutex_ and wakes waitForLine through changed_.
 * Writing input and reaping the process take no lock, so those calls belong on one thread. The
 * destructor closes the input, ends the process if it has not been reaped, and joins the reader
 * last.
 */
#include "e2e-desktop/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrion::test {

std::unique_ptr<ChildProcess> ChildProcess::start(const Spec& spec, std::string& why) {
    if (access(spec.program.c_str(), X_OK) != 0) {
        why = spec.program + " is not built";
        return nullptr;
    }
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. With its own copy of in[1], the
    // child would not see its input end after closeInput. The dup2 copies made below do not carry
    // the flag.
    if (pipe2(in, O_CLOEXEC) != 0) {
        why = "no pipe";
        return nullptr;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        why = "no pipe";
        return nullptr;
    }

    std::map<std::string, std::string> variables;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Keyed by name, so a variable from the spec replaces the inherited one instead of appearing
    // twice.
    for (const auto& [name, value] : spec.environment) variables[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    // These pointers lead into envText, which must therefore be complete before they are taken and
    // must outlive the spawn; argText and argv follow the same rule.
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{spec.program};
    argText.insert(argText.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string errorFile = spec.stderrFile.empty() ? std::string("/dev/null") : spec.stderrFile;
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. If the parent kept out[1] open, the reader would never
    // meet the end of the output.
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        why = spec.program + " did not start: " + std::strerror(failed);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->input_ = in[1];
    const int fd = out[0];
    // The thread holds a bare pointer to the object, which stays valid because the destructor
    // joins it. From here on the thread owns fd and closes it.
    child->reader_ = std::thread([c = child.get(), fd] { c->readOutput(fd); });
    return child;
}

void ChildProcess::readOutput(int fd) {
    // Holds the unfinished tail between reads: chunks "ab\ncd" and "e\n" give the lines "ab" and
    // "cde".
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buffer, std::size_t(n));
        std::vector<std::string> complete;
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            complete.push_back(partial.substr(start, nl - start));
        partial.erase(0, start);
        if (complete.empty()) continue;
        std::lock_guard lock(mutex_);
        for (auto& line : complete) lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // A last line without a newline still counts. It is added under the same lock that sets
    // ended_, so whoever sees ended_ can also see every line.
    if (!partial.empty()) lines_.push_back(partial);
    ended_ = true;
    changed_.notify_all();
}

bool ChildProcess::writeLine(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text, so writing resumes at the first byte not yet
    // accepted.
    while (done < text.size()) {
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::optional<std::pair<std::size_t, std::string>> ChildProcess::waitForLine(const LinePredicate& predicate,
                                                                             std::chrono::milliseconds limit,
                                                                             std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate runs with mutex_ held, so it must not call lines or outputEnded on this
    // object.
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next)
            if (predicate(lines_[next])) return std::make_pair(next, lines_[next]);
        if (ended_) return std::nullopt;
        // The deadline is fixed once, so wakeups for lines that do not match do not extend it.
        // After a timeout the new lines are scanned once more, because one may have arrived just
        // as time ran out.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next)
                if (predicate(lines_[next])) return std::make_pair(next, lines_[next]);
            return std::nullopt;
        }
    }
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ChildProcess::outputEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    // A process can be reaped only once, so its status is kept for later calls. It is the raw wait
    // status: on Linux an exit code of 3 is stored as 768.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Polling for the end of a process: no time rule of ours depends on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ChildProcess::~ChildProcess() {
    closeInput();
    if (!status_) {
        kill(pid_, SIGTERM);
        if (!waitForExit(std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    if (reader_.joinable()) reader_.join();
}

} // namespace kestrion::test
