/*
 * Turns SIGTERM and SIGINT into bytes on a process-wide pipe that the owning object reads. The
 * constructor opens the pipe before it sets the handlers, because a signal may arrive at once; the
 * destructor restores the default actions before it closes the pipe. A second object finds the
 * pipe in use and stays inert.
 */
#include "platform/system/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrion {
namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    // The interrupted code may be about to look at errno, so the handler puts it back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // One write to a non-blocking pipe; a full pipe already holds a quit.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const bool term = ::sigaction(SIGTERM, &action, nullptr) == 0;
    const bool interrupt = ::sigaction(SIGINT, &action, nullptr) == 0;
    return term && interrupt;
}

} // namespace

TerminationSignals::TerminationSignals() {
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    owner_ = true;
    installed_ = setAction(onSignal);
}

TerminationSignals::~TerminationSignals() {
    if (!owner_) return;
    setAction(SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Back to -1, so that a later object can set itself up again.
    g_pipe[0] = g_pipe[1] = -1;
}

int TerminationSignals::readFd() const { return owner_ ? g_pipe[0] : -1; }

std::optional<int> TerminationSignals::take() {
    if (!owner_) return std::nullopt;
    unsigned char bytes[16];
    const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
    if (n <= 0) return std::nullopt;
    return static_cast<int>(bytes[0]);
}

} // namespace kestrion
