/*
 * Records fatal signals as small text files and later posts those files to a configured endpoint.
 * Configuring checks the report folder and settles a persistent installation identifier; enabling
 * collection then copies folder and version into static storage and installs the signal handler,
 * so it fails until configuring has succeeded. The handler reads that static copy and takes no
 * lock, while the ordinary methods share their members under a mutex. Uploading is a separate
 * step, normally in a later run, because the process dies once a report is written.
 */
#include "platform/crash/CrashReporter.h"

#include "platform/bundle/DataFolder.h"
#include "platform/crypto/Crypto.h"
#include "platform/plist/PropertyList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Everything the handler reads, made before any signal can come.
struct HandlerState {
    // Fixed arrays, because the signal may interrupt an allocation or a thread that holds the
    // reporter's lock.
    char folder[4096] = {};
    char version[256] = {};
    std::atomic<bool> installed{false};
    // Set by the first thread to enter the handler and never cleared, so a process writes at most
    // one report.
    std::atomic<bool> crashing{false};
};
HandlerState handlerState;

// Async-signal-safe helpers: no allocation, no locks, no stdio.
void putText(int fd, const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        // A write may be interrupted or partial, so the loop resumes after the bytes already
        // taken. Another failure abandons this text, and the caller goes on with the next one.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void putNumber(int fd, long long value) {
    char buf[32];
    int i = sizeof buf - 1;
    buf[i] = 0;
    bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest long long, whose positive value
    // does not fit the signed type.
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    // Digits are filled from the end of the buffer, and the do loop makes zero print as "0". For
    // -6, v is 6, one digit is stored, then the sign goes in front; the i > 1 bound keeps a place
    // for it.
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative) buf[--i] = '-';
    putText(fd, buf + i);
}

void putHex(int fd, std::uintptr_t value) {
    char buf[2 + 2 * sizeof(std::uintptr_t) + 1];
    buf[0] = '0';
    buf[1] = 'x';
    for (std::size_t i = 0; i < 2 * sizeof value; ++i) {
        // Takes the highest nibble first and keeps leading zeros, so addresses have a fixed width:
        // with 8-byte pointers, 0x1f is written as 0x000000000000001f.
        unsigned nibble = (value >> (4 * (2 * sizeof value - 1 - i))) & 0xf;
        buf[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    buf[sizeof buf - 1] = 0;
    putText(fd, buf);
}

// "<folder>/<seconds>-<pid>.crash" into out.
void reportPath(char* out, std::size_t size, long long seconds, long long pid) {
    std::size_t n = 0;
    // Stops one byte short of size, leaving room for the terminator; a text that is too long is
    // cut, not written past the end.
    auto append = [&](const char* s) {
        while (*s && n + 1 < size) out[n++] = *s++;
    };
    // Expects a value of zero or more, as seconds and process ids are: a negative remainder would
    // not map to a digit.
    auto appendNumber = [&](long long v) {
        char buf[24];
        int i = sizeof buf - 1;
        buf[i] = 0;
        do {
            buf[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && i > 0);
        append(buf + i);
    };
    append(handlerState.folder);
    append("/");
    appendNumber(seconds);
    append("-");
    appendNumber(pid);
    append(".crash");
    out[n] = 0;
}

// Runs on the crashing thread and keeps to system calls, stack buffers and the prepared state.
// Whether or not a report could be written, it ends by raising the signal again, so the parent
// process still sees the real cause of death.
void onFatalSignal(int sig, siginfo_t* info, void*) {
    if (!handlerState.crashing.exchange(true)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char path[4200];
        reportPath(path, sizeof path, static_cast<long long>(now.tv_sec), static_cast<long long>(::getpid()));
        // O_EXCL leaves an existing file of the same name untouched, and O_NOFOLLOW refuses a
        // symbolic link in its place. If the open fails, the crash goes unreported and the process
        // still dies below.
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            putText(fd, "signal: ");
            putNumber(fd, sig);
            putText(fd, "\ncode: ");
            putNumber(fd, info ? info->si_code : 0);
            putText(fd, "\naddress: ");
            putHex(fd, info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
            putText(fd, "\npid: ");
            putNumber(fd, ::getpid());
            putText(fd, "\ntime: ");
            putNumber(fd, static_cast<long long>(now.tv_sec));
            putText(fd, "\nversion: ");
            putText(fd, handlerState.version);
            putText(fd, "\nbacktrace:\n");
            void* frames[64];
            // At most 64 raw return addresses, innermost call first; the handler's own frames are
            // among them.
            int count = ::backtrace(frames, 64);
            for (int i = 0; i < count; ++i) {
                putHex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
                putText(fd, "\n");
            }
            ::fsync(fd);
            ::close(fd);
        }
    }
    // Die by the same signal, with the default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so without this raise() would leave it
    // pending. The default action has to be in place first, or unblocking could enter this handler
    // again.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
}

std::optional<std::string> newUUID() {
    auto uuid = Crypto::randomUuid();
    if (!uuid) return std::nullopt;
    // Each snprintf writes two digits and a terminator that the next round overwrites; the last
    // terminator lands in out[32]. The result is 32 lowercase digits without hyphens, the form
    // plausibleID() accepts.
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", (*uuid)[i]);
    return std::string(out, 32);
}

bool plausibleID(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The folder exists, is ours and is closed to others.
bool privateFolder(const std::filesystem::path& folder, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // The result of create_directories is not consulted; this check decides. lstat does not follow
    // a link, so a symbolic link to a folder is rejected too.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why) *why = "dossier des rapports impossible à créer";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (why) *why = "dossier des rapports d’un autre compte";
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        if (why) *why = "dossier des rapports ouvert aux autres";
        return false;
    }
    return true;
}

} // namespace

// ApplicationID must be a non-empty text. Endpoint may be absent, which uploadPending() treats as
// nowhere to send, but an Endpoint of another type fails the whole read. On failure the reason
// goes to why, unless that is null.
std::optional<CrashConfiguration> readCrashConfiguration(const std::filesystem::path& resource, std::string* why) {
    auto bytes = readFileLimited(resource, 64 * 1024, LinkRule::follow);
    if (!bytes) {
        if (why) *why = "illisible";
        return std::nullopt;
    }
    auto dictionary = PropertyList::dictionary(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!dictionary) {
        if (why) *why = "pas une liste de propriétés";
        return std::nullopt;
    }
    CrashConfiguration out;
    auto id = dictionary->find("ApplicationID");
    if (id == dictionary->end() || !id->second.string() || id->second.string()->empty()) {
        if (why) *why = "ApplicationID manquant";
        return std::nullopt;
    }
    out.applicationID = *id->second.string();
    if (auto endpoint = dictionary->find("Endpoint"); endpoint != dictionary->end()) {
        if (!endpoint->second.string()) {
            if (why) *why = "Endpoint n’est pas un texte";
            return std::nullopt;
        }
        out.endpoint = *endpoint->second.string();
    }
    return out;
}

CrashReporter& CrashReporter::shared() {
    // Never destroyed: an upload on a background queue may outlive main.
    static CrashReporter* reporter = new CrashReporter();
    return *reporter;
}

// File work happens before the lock is taken, and the members are assigned together at the end, so
// a failure leaves an earlier configuration as it was.
bool CrashReporter::configure(const CrashConfiguration& configuration, const std::filesystem::path& folder,
                              const std::string& version, std::string* why) {
    // With a 4096-byte buffer, the longest folder accepted is 4031 bytes. It is then copied whole,
    // and the spare bytes leave room for the file name that reportPath() adds.
    if (folder.native().size() >= sizeof handlerState.folder - 64) {
        if (why) *why = "chemin du dossier trop long";
        return false;
    }
    if (!privateFolder(folder, why)) return false;
    auto idFile = folder / "installation-id";
    std::optional<std::string> id;
    if (auto stored = readFileLimited(idFile, 128)) {
        std::string text = *stored;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // A stored identifier that is unreadable or malformed is replaced by a new one; a good one
        // is kept, so it stays the same from run to run.
        if (plausibleID(text)) id = text;
    }
    if (!id) {
        id = newUUID();
        if (!id || !writeFileAtomically(idFile, *id + "\n", 0600, 0700)) {
            if (why) *why = "identifiant d’installation impossible à enregistrer";
            return false;
        }
    }
    std::lock_guard guard(lock_);
    configuration_ = configuration;
    folder_ = folder;
    installationID_ = id;
    version_ = version;
    return true;
}

bool CrashReporter::isConfigured() const {
    std::lock_guard guard(lock_);
    return configuration_.has_value();
}

bool CrashReporter::enableCollection() {
    std::lock_guard guard(lock_);
    if (!configuration_) return false;
    // A repeated call stops here, so the handler keeps the folder and version of the first one,
    // even after another configure().
    if (handlerState.installed.exchange(true)) return true;
    std::snprintf(handlerState.folder, sizeof handlerState.folder, "%s", folder_->c_str());
    std::snprintf(handlerState.version, sizeof handlerState.version, "%s", version_.c_str());
    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* warm[1];
    (void)::backtrace(warm, 1);

    // The installing thread's stack may be what overflowed.
    static constexpr std::size_t altSize = 64 * 1024;
    // An alternate stack belongs to the thread that registers it; other threads run the handler on
    // their own. It is not unmapped, since a crash may need it at any moment. If the mapping
    // fails, the handler is still installed.
    void* stack = ::mmap(nullptr, altSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = altSize;
        ::sigaltstack(&ss, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Blocks the whole set while the handler runs, so a second fatal signal sent to this thread
    // waits instead of nesting.
    for (int sig : fatalSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : fatalSignals) ::sigaction(sig, &action, nullptr);
    return true;
}

std::optional<std::string> CrashReporter::installationID() const {
    std::lock_guard guard(lock_);
    return installationID_;
}

std::optional<CrashConfiguration> CrashReporter::configuration() const {
    std::lock_guard guard(lock_);
    return configuration_;
}

std::optional<std::filesystem::path> CrashReporter::folder() const {
    std::lock_guard guard(lock_);
    return folder_;
}

// Works on copies of the settings, so no lock is held during network calls. A report counts as
// sent or dropped only once its file is gone; what stays on disk is tried again by a later call.
CrashUploadSummary CrashReporter::uploadPending(HttpClient& http, std::chrono::milliseconds timeout) const {
    CrashUploadSummary summary;
    auto config = configuration();
    auto dir = folder();
    auto id = installationID();
    if (!config || !dir) return summary;
    std::error_code ec;
    std::vector<std::filesystem::path> reports;
    // Stepped with an error code: a folder that changes under us ends the walk, not the program.
    for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".crash" && it->is_regular_file(ec)) reports.push_back(it->path());
    // Names begin with the time in seconds, so the order is oldest first while those numbers have
    // equal length.
    std::sort(reports.begin(), reports.end());
    if (config->endpoint.empty()) {
        summary.kept = reports.size();
        return summary;
    }
    for (const auto& report : reports) {
        // After one transport failure the rest are counted without being tried, which avoids a
        // timeout for each. With five reports, two accepted and the third unreachable, sent is 2
        // and kept is 3.
        if (!summary.unreachable.empty()) {
            ++summary.kept;
            continue;
        }
        FileRead read = readFileChecked(report, maxReportBytes);
        if (!read.bytes) {
            // The file vanished after the listing, so it enters no count.
            if (read.problem == FileProblem::missing) continue;
            // It will not become readable by waiting: removed, with its line.
            if (std::filesystem::remove(report, ec))
                summary.dropped.push_back({report.filename(), fileProblemText(read, maxReportBytes)});
            else ++summary.kept;
            continue;
        }
        auto text = std::move(read.bytes);
        HttpRequest request;
        request.method = "POST";
        request.url = config->endpoint;
        request.timeout = timeout;
        request.maxBodyBytes = 64 * 1024;
        request.httpsOnly = true;
        request.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"X-Kestrion-Application", config->applicationID},
                           {"X-Kestrion-Installation", id.value_or("")}};
        request.body = std::move(*text);
        HttpResponse response = http.perform(request);
        if (!response.ok()) {
            // The fallback text matters: a non-empty value is what stops the remaining attempts.
            summary.unreachable = response.error.empty() ? "réseau" : response.error;
            ++summary.kept;
            continue;
        }
        // A 4xx answer would be the same next time, so the report is dropped. 408 and 429 are
        // temporary conditions: 400 drops the report, while 429 or 503 keeps it.
        bool refused = response.status >= 400 && response.status < 500 && response.status != 408 &&
                       response.status != 429;
        if (response.success() && std::filesystem::remove(report, ec)) {
            ++summary.sent;
        } else if (refused && std::filesystem::remove(report, ec)) {
            summary.dropped.push_back({report.filename(), "refusé, statut " + std::to_string(response.status)});
        } else {
            // Also reached when the server accepted the report but its file could not be removed;
            // it will then be posted again.
            ++summary.kept;
        }
    }
    return summary;
}

} // namespace kestrion
