/*
 * Starts a child program with pipes on its three standard streams and lets a test talk to it and
 * wait on it. Two reader threads drain its output and error pipes into shared buffers, while the
 * test's thread writes input, sends signals and polls for the exit status. One mutex guards the
 * buffers, the input descriptor and the status, and one condition variable wakes waiters when any
 * of them may have news. Teardown goes in order: input closed, child ended, then readers joined,
 * since a reader returns when its pipe reaches its end.
 */
#include "e2e/support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::e2e {

namespace {

// Error output kept for messages, in bytes. Past it the reader goes on reading but drops the data,
// so a noisy child does not block on a full pipe.
constexpr std::size_t errorLimit = 1 << 20;

} // namespace

// A program that cannot be executed still yields a Process: the fork has succeeded by then, and
// the failure shows as exit status 127 from waitForExit.
std::unique_ptr<Process> Process::start(const std::vector<std::string>& arguments, const Environment& environment) {
    if (arguments.empty()) return nullptr;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return nullptr;
    // Argument and setting strings are built before the fork. Another thread could hold the
    // allocator's lock at the fork, and the child would then wait for it forever.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (const auto& [key, value] : environment) settings.push_back(key + "=" + value);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // Dies with the test thread that made it, so no run is left behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between the fork and the prctl above, in which case no death
        // signal would come; a changed parent number reveals that.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        // The signal mask survives exec, so a signal blocked in the test's thread, such as the
        // SIGTERM the destructor relies on, would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // putenv keeps the pointer and not a copy, so the strings must live until exec; the
        // child's copy of settings does.
        for (auto& s : settings) ::putenv(s.data());
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    p->name_ = arguments[0].substr(arguments[0].rfind('/') + 1);
    p->input_ = in[1];
    // The parent has closed its own write ends by now; otherwise the readers would never see the
    // end of the pipes.
    p->outReader_ = std::thread([self = p.get(), fd = out[0]] { self->readLoop(fd, true); });
    p->errReader_ = std::thread([self = p.get(), fd = err[0]] { self->readLoop(fd, false); });
    return p;
}

// The wait of zero looks once, so a child still running gets SIGTERM straight away, then SIGKILL
// after ten seconds.
Process::~Process() {
    closeInput();
    if (!waitForExit(std::chrono::milliseconds(0))) {
        signal(SIGTERM);
        if (!waitForExit(std::chrono::seconds(10))) {
            signal(SIGKILL);
            waitForExit(std::chrono::seconds(10));
        }
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

// Reads may cut lines anywhere: "ab\ncd" stores "ab" and keeps "cd" in partial until its newline
// or the end of the stream arrives.
void Process::readLoop(int fd, bool isOutput) {
    std::string partial;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard guard(mutex_);
        if (!isOutput) {
            if (errors_.size() < errorLimit) errors_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
            lines_.push_back(partial.substr(start, end - start));
        partial.erase(0, start);
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard guard(mutex_);
    if (isOutput) {
        // A last line without a newline is stored under the same lock that sets outputEnded_, so a
        // waiter that sees the flag can also see that line.
        if (!partial.empty()) lines_.push_back(partial);
        outputEnded_ = true;
    }
    changed_.notify_all();
}

bool Process::writeLine(const std::string& line) {
    std::lock_guard guard(mutex_);
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take part of the text, so the loop goes on from what was written.
    while (done < text.size()) {
        ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Process::closeInput() {
    std::lock_guard guard(mutex_);
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// Once reaped, the process number may belong to another process, so nothing is sent after exit_ is
// set.
void Process::signal(int number) {
    std::lock_guard guard(mutex_);
    if (!exit_ && pid_ > 0) ::kill(pid_, number);
}

// The caller holds mutex_. The status can be collected once, hence the stored copy. Exit code 3
// gives 3; an end by SIGKILL gives 128 + 9 = 137.
void Process::reap() {
    if (exit_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        changed_.notify_all();
    }
}

std::optional<int> Process::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(mutex_);
    for (;;) {
        reap();
        if (exit_) return exit_;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // The child's end is not signalled to this thread: look again shortly.
        changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
}

// match runs with mutex_ held, so it must not call back into this Process. next keeps its place
// between wakeups, so no line is tested twice.
std::optional<std::size_t> Process::waitForLine(const std::function<bool(const std::string&)>& match,
                                                std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(mutex_);
    std::size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next)
            if (match(lines_[next])) return next;
        if (outputEnded_) return std::nullopt;
        if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
            // Lines may have come in just as the time ran out, so the rest is looked at once more.
            for (; next < lines_.size(); ++next)
                if (match(lines_[next])) return next;
            return std::nullopt;
        }
    }
}

std::optional<std::size_t> Process::waitForText(const std::string& text, std::chrono::milliseconds limit,
                                                std::size_t from) {
    return waitForLine([&text](const std::string& line) { return line.find(text) != std::string::npos; }, limit, from);
}

std::vector<std::string> Process::lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
}

std::size_t Process::lineCount() const {
    std::lock_guard guard(mutex_);
    return lines_.size();
}

std::string Process::errorText() const {
    std::lock_guard guard(mutex_);
    return errors_;
}

std::string Process::tail(std::size_t count) const {
    std::lock_guard guard(mutex_);
    std::string text = "--- " + name_ + " (last lines) ---\n";
    // With 100 lines and a count of 40 it starts at index 60; with fewer lines than count, at 0.
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i)
        text += lines_[i] + "\n";
    if (!errors_.empty()) text += "--- " + name_ + " stderr ---\n" + errors_.substr(0, 4000) + "\n";
    return text;
}

} // namespace kestrion::e2e
