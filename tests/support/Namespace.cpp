#include "support/Namespace.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::test {
namespace {

constexpr const char* insideVariable = "KESTRION_IN_NETNS";

std::string selfPath() {
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0) return {};
    self.resize(static_cast<std::size_t>(n));
    return self;
}

// Runs the command and collects what it prints. The inner marker is set only
// inside the namespace (by unshare's child, or by the script after its own
// unshare): set out here, the script would make its network in ours.
int run(const std::vector<std::string>& args, std::string& output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Daemons the inner run starts keep the pipe open: read until the child
    // itself ends, not until the pipe does.
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    int status = 0;
    for (;;) {
        pollfd watched{pipeFds[0], POLLIN, 0};
        ::poll(&watched, 1, 100);
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
    }
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

bool insideTestNamespace() { return std::getenv(insideVariable) != nullptr; }

int runInNamespace(NamespaceKind kind, const std::string& innerTest) {
    const std::string self = selfPath();
    if (self.empty()) return 1;
    std::vector<std::string> args;
    if (kind == NamespaceKind::withAvahi) {
        args = {std::string(KESTRION_SOURCE_DIR) + "/tests/support/netns-avahi.sh"};
    } else {
        if (std::system("unshare --net --fork true >/dev/null 2>&1") != 0) return 77;
        args = {"unshare",      "--net", "--fork",
                "--kill-child", "env",   std::string(insideVariable) + "=1",
                "sh",           "-c",    "ip link set lo up && exec \"$0\" \"$@\""};
    }
    args.push_back(self);
    args.push_back("--gtest_filter=" + innerTest);
    std::string output;
    const int status = run(args, output);
    // The inner run's report is the outer one's failure message.
    if (status != 0 && status != 77) {
        const std::size_t keep = 16000;
        std::fprintf(stderr, "%s", output.size() > keep ? output.substr(output.size() - keep).c_str() : output.c_str());
        return status;
    }
    // An inner test that skipped says so in its output.
    if (output.find("[  SKIPPED ]") != std::string::npos) return 77;
    return status;
}

} // namespace kestrion::test
