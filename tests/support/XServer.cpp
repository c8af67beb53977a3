#include "support/XServer.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion::test {
namespace {

bool executable(const char* path) { return access(path, X_OK) == 0; }

// The first executable candidate wins, so the order of the list is the order of preference; null
// when none can be run.
const char* findProgram(const std::vector<const char*>& candidates) {
    for (const char* c : candidates)
        if (executable(c)) return c;
    return nullptr;
}

// Reads the display number the server writes once it listens.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    std::string text;
    // The deadline is fixed once, so a number arriving in pieces or a signal in between does not
    // lengthen the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // At least 1 ms: a remainder rounded down to 0 would make poll return at once, and a
        // negative one would make it wait without limit.
        const int r = poll(&p, 1, int(std::max<long long>(1, left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A server that exits before reporting closes the last write end, so read gives 0 and the
        // wait ends without using up the limit.
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
        if (text.find('\n') != std::string::npos) break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string lockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// Takes a display's lock file the way X servers do, so they leave that number
// alone while this process lives. A lock left by a process that is gone is taken over.
bool takeLock(int number) {
    const std::string path = lockPath(number);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes creating the file the test for ownership: of several processes trying at
        // once, one succeeds and the others get EEXIST.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd >= 0) {
            char text[16];
            // Ten columns, space-padded, then a newline: process 1234 becomes six spaces, "1234"
            // and "\n", 11 bytes in all.
            const int length = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
            const bool written = write(fd, text, std::size_t(length)) == length;
            close(fd);
            if (!written) unlink(path.c_str());
            return written;
        }
        if (errno != EEXIST) return false;
        char text[16] = {};
        const int existing = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The lock may have gone between the two opens, so the exclusive create is tried once
        // more.
        if (existing < 0) continue;
        const ssize_t n = read(existing, text, sizeof text - 1);
        close(existing);
        const long holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        // Signal 0 only asks whether the process exists. EPERM means it does, under another user,
        // so only ESRCH counts as gone. A file without a number gives 0 and is treated as stale
        // too.
        if (holder <= 0 || (kill(pid_t(holder), 0) != 0 && errno == ESRCH)) {
            unlink(path.c_str());
            continue;
        }
        return false;
    }
    return false;
}

// Binds the abstract socket name of display `number` without listening: a server
// choosing its own number (-displayfd) looks at the socket names only, never at
// lock files (as an ordinary user it writes none), and skips a name in use; a
// client reaching the name is refused at once instead of waiting.
int holdSocketName(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(length));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<XServer> XServer::start(Kind kind, std::string& whyNot) {
    const char* program = kind == Kind::dummy ? findProgram({"/usr/lib/xorg/Xorg", "/usr/bin/Xorg"})
                                              : findProgram({"/usr/bin/Xvfb"});
    if (program == nullptr) {
        whyNot = kind == Kind::dummy ? "Xorg is not installed" : "Xvfb is not installed";
        return nullptr;
    }
    if (kind == Kind::dummy && geteuid() != 0) {
        whyNot = "Xorg with the dummy driver runs only as root here";
        return nullptr;
    }
    if (kind == Kind::dummy && !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
        whyNot = "the Xorg dummy video driver is not installed";
        return nullptr;
    }

    char folderTemplate[] = "/tmp/kestrion-x-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        whyNot = "no temporary folder for the X server";
        return nullptr;
    }
    std::unique_ptr<XServer> server(new XServer());
    server->folder_ = folderTemplate;
    const std::string emptyConfigDir = server->folder_ + "/conf.d";
    std::filesystem::create_directory(emptyConfigDir);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        whyNot = "no pipe for the X server";
        return nullptr;
    }
    const std::string fd = std::to_string(pipeFds[1]);
    std::vector<std::string> args{program};
    // As root the number is reserved first and the server told not to lock it,
    // so that the reservation outlives the server (see stop()).
    if (geteuid() == 0) {
        for (int number = 40; number < 400 && server->lock_.empty(); ++number) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
            if (takeLock(number)) {
                server->lock_ = lockPath(number);
                args.insert(args.end(), {":" + std::to_string(number), "-nolock"});
            }
        }
    }
    if (kind == Kind::dummy) {
        const std::string config = std::string(KESTRION_TEST_SUPPORT_DIR) + "/xorg-dummy.conf";
        args.insert(args.end(), {"-config", config, "-configdir", emptyConfigDir, "-keeptty", "-novtswitch", "-noreset",
                                 "-nolisten", "tcp", "-logfile", server->folder_ + "/Xorg.log", "-displayfd", fd});
    } else {
        args.insert(args.end(), {"-screen", "0", "3840x2160x24", "-noreset", "-nolisten", "tcp", "-displayfd", fd});
    }

    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const int log = open((server->folder_ + "/server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        // Its own process group, so a test's terminal signals do not reach it.
        setpgid(0, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        whyNot = "fork failed";
        return nullptr;
    }
    server->pid_ = pid;
    const std::string number = readDisplayNumber(pipeFds[0], std::chrono::seconds(20));
    close(pipeFds[0]);
    if (number.empty()) {
        whyNot = std::string(program) + " did not start; see " + server->folder_;
        return nullptr;
    }
    server->display_ = ":" + number;
    return server;
}

bool XServer::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // Zero means the child still runs. One that has ended is reaped here, and later calls get -1,
    // which also reads as not running.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

XServer::~XServer() {
    stop();
    if (!lock_.empty()) unlink(lock_.c_str());
    if (heldName_ >= 0) close(heldName_);
    std::error_code ignored;
    if (!folder_.empty() && std::getenv("KESTRION_KEEP_X_LOGS") == nullptr)
        std::filesystem::remove_all(folder_, ignored);
}

void XServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    // Without a reservation of our own (not root), the number is taken now; a
    // server could have taken it in between, which only root's path rules out.
    if (display_.size() > 1) {
        const int number = std::atoi(display_.c_str() + 1);
        if (lock_.empty() && takeLock(number)) lock_ = lockPath(number);
        if (heldName_ < 0) heldName_ = holdSocketName(number);
    }
}

} // namespace kestrion::test
