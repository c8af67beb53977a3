#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrion {

// One running copy per user: a record lock on a file in a folder only the user
// can write to, held for the life of the process. The kernel takes the lock
// atomically and drops it when the process ends, however it ends, so two copies
// started together never both go on and a crashed copy leaves nothing stale.
class InstanceLock final {
public:
    // Another process holds the lock: its pid, and its program's path ("?" when
    // /proc does not say).
    struct HeldElsewhere {
        pid_t pid = 0;
        std::string path;
    };
    struct Failed {
        std::string reason;
    };
    using Result = std::variant<std::unique_ptr<InstanceLock>, HeldElsewhere, Failed>;

    static constexpr const char* fileName = "kestrion.lock";

    // $XDG_RUNTIME_DIR when it is an absolute folder of ours that others cannot
    // write to, else $XDG_STATE_HOME/kestrion (made with mode 0700); none when
    // neither can serve.
    static std::optional<std::filesystem::path> standardFile();
    static Result take(const std::filesystem::path& file);
    // The program a process runs, from /proc/<pid>/exe; "?" when unreadable.
    static std::string executablePath(pid_t pid);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

} // namespace kestrion
