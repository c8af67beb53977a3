/*
 * Runs avahi-publish-service as a child process and keeps its pid in child_ until stop() ends it.
 * start() stops an earlier child before it forks, so at most one is running. The destructor calls
 * stop() as well.
 */
#include "tools/screen-sim/Announcer.h"

#include "kit/ProtocolV1.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrion::sim {

Announcer::~Announcer() { stop(); }

bool Announcer::start(const std::string& instance, std::uint16_t port, const std::string& id, const std::string& name,
                      std::string& error) {
    stop();
    // Each value is its own argument: nothing from the command line reaches a shell.
    std::vector<std::string> args{
        "avahi-publish-service", "-s",       instance,       std::string(ProtocolV1::serviceType),
        std::to_string(port),    "id=" + id, "name=" + name, "tls=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, its death signal will not come; the pid
        // read before the fork then differs from getppid(), and the child leaves.
        if (::getppid() != parent) ::_exit(1);
        // Its chatter goes to stderr: stdout carries our JSON lines.
        ::dup2(2, 1);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    child_ = pid;
    return true;
}

void Announcer::stop() {
    if (child_ <= 0) return;
    ::kill(child_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so no zombie is left; a signal that interrupts the wait (EINTR)
    // just restarts it.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

} // namespace kestrion::sim
