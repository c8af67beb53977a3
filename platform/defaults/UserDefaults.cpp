/*
 * Keeps settings in a map in memory and mirrors each change to a JSON file that several running
 * copies may share. Getters read the map alone, under mutex_. A change edits the map, then persist
 * takes a lock file, rereads the settings, puts the changed key on top and replaces the file. An
 * unreadable file is left untouched, while one too large or not a JSON object is moved aside.
 * Problems go to a handler, or wait in a queue until one is set.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrion {

namespace {

// The caller holds mutex_. A key stored with another type counts as absent, without conversion:
// the text "1" is not the integer 1.
template <typename T>
std::optional<T> typed(const std::map<std::string, DefaultsValue>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    if (auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

// The map's order is the object's own (both compare keys bytewise), so each key
// goes in at its place in logarithmic time: the file reads as it always did.
nlohmann::json toJson(const std::map<std::string, DefaultsValue>& values) {
    nlohmann::json out = nlohmann::json::object();
    auto& object = out.get_ref<nlohmann::json::object_t&>();
    for (const auto& entry : values) {
        std::visit([&](const auto& v) { object.emplace_hint(object.end(), entry.first, v); }, entry.second);
    }
    return out;
}

// Integers are tested before floats, so 2 in the file becomes an int64 and 2.0 a double. One item
// that is not text rejects its whole array. Null and nested objects give nothing, and readFile
// skips those keys.
std::optional<DefaultsValue> fromJson(const nlohmann::json& v) {
    if (v.is_string()) return DefaultsValue{v.get<std::string>()};
    if (v.is_boolean()) return DefaultsValue{v.get<bool>()};
    if (v.is_number_integer()) return DefaultsValue{v.get<std::int64_t>()};
    if (v.is_number_float()) return DefaultsValue{v.get<double>()};
    if (v.is_array()) {
        std::vector<std::string> list;
        for (const auto& item : v) {
            if (!item.is_string()) return std::nullopt;
            list.push_back(item.get<std::string>());
        }
        return DefaultsValue{std::move(list)};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typed<std::string>(values_, key);
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typed<bool>(values_, key);
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typed<std::int64_t>(values_, key);
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A whole number in the file, such as 2, loads as an integer; the second lookup gives it as
    // 2.0.
    if (auto d = typed<double>(values_, key)) return d;
    if (auto i = typed<std::int64_t>(values_, key)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::strings(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return typed<std::vector<std::string>>(values_, key);
}

std::optional<DefaultsValue> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::set(const std::string& key, DefaultsValue value) {
    std::lock_guard lock(mutex_);
    // The map changes before the file does, so the value is in memory even when nothing can be
    // written. persist gets the address of this slot.
    auto& slot = values_[key];
    slot = std::move(value);
    persist(key, &slot);
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Another copy may hold the key in the file even when this one does not.
    values_.erase(key);
    persist(key, nullptr);
}

namespace {

// The lock every copy takes around its read and write of the file. Another
// copy holds it for a read and a write; one that keeps it longer is stuck, and
// this copy writes without it rather than wait for ever.
class FileLock {
public:
    // Locks a file beside the settings, not the settings file: each write renames a new file into
    // place, so a lock on the old one would no longer guard the path. Without the lock, fd_ stays
    // empty.
    FileLock(const std::filesystem::path& file, std::chrono::milliseconds patience) : path_(file.string() + ".lock") {
        fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
        if (!fd_) {
            // No folder yet: no file either, nothing to guard.
            if (errno != ENOENT) problem_ = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            problem_ = "pas un fichier ordinaire";
            fd_.reset();
            return;
        }
        const auto until = std::chrono::steady_clock::now() + patience;
        // Polls, since a blocking flock has no time limit. With a patience of 12 ms, tries come at
        // about 0, 5, 10 and 15 ms and the last gives up; a patience of zero still makes one try.
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
                problem_ = errno == EWOULDBLOCK ? "tenu par un autre programme" : std::strerror(errno);
                fd_.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Why the lock was not taken, as a sentence for the log.
    std::optional<std::string> problem() const {
        if (!problem_) return std::nullopt;
        return "verrou des réglages " + path_ + " non pris (" + *problem_ + ") ; écriture sans lui";
    }

private:
    std::string path_;
    UniqueFd fd_; // closing drops the lock
    std::optional<std::string> problem_;
};

// "20270103T081400Z"
std::string asideStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Moves the file to the first free name of `names`, never over another file.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               const std::vector<std::filesystem::path>& names) {
    for (const auto& name : names) {
        // RENAME_NOREPLACE makes the check for a free name and the move one step, so no other
        // program can put a file there in between. Only a taken name leads on to the next.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

// The stamp is precise to one second, so the suffixes -2 to -20 serve when several moves fall in
// the same second.
std::vector<std::filesystem::path> asideNames(const std::filesystem::path& file, bool plainFirst) {
    std::vector<std::filesystem::path> names;
    if (plainFirst) names.emplace_back(file.string() + ".bad");
    const std::string stamped = file.string() + ".bad-" + asideStamp();
    names.emplace_back(stamped);
    for (int i = 2; i <= 20; ++i) names.emplace_back(stamped + "-" + std::to_string(i));
    return names;
}

} // namespace

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file, std::chrono::milliseconds lockPatience)
    : file_(std::move(file)), lockPatience_(lockPatience) {
    FileLock lock(file_, lockPatience_);
    Read read = readFile();
    if (read.outcome == ReadOutcome::values) values_ = std::move(read.values);
    // Taken before the lock's problem is reported below, so loadProblem_ holds only what readFile
    // said. No handler is set yet, so that report is in the queue.
    if (!problems_.empty()) loadProblem_ = problems_.front();
    if (auto problem = lock.problem()) report(*problem);
}

std::optional<std::string> JsonFileDefaults::loadProblem() const {
    std::lock_guard guard(mutex_);
    return loadProblem_;
}

void JsonFileDefaults::setProblemHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard guard(mutex_);
    problemHandler_ = std::move(handler);
    if (!problemHandler_) return;
    // Hands over the problems queued so far, such as those of the constructor, once and in order,
    // with mutex_ held.
    for (const auto& problem : problems_) problemHandler_(problem);
    problems_.clear();
}

// When persist leads here, mutex_ is held, and the handler runs under it. Only the latest text is
// compared: A, A, B, A gives three reports.
void JsonFileDefaults::report(const std::string& problem) {
    // A file that stays unreadable would say the same at every change.
    if (lastProblem_ == problem) return;
    lastProblem_ = problem;
    if (problemHandler_) problemHandler_(problem);
    else problems_.push_back(problem);
}

// The caller takes the FileLock first, since this may rename the file. The outcome steers persist:
// missing and setAside leave the path free for a new file, while leftAlone forbids writing.
JsonFileDefaults::Read JsonFileDefaults::readFile() {
    Read out;
    // A link is the person's choice of where the settings live: read through it.
    FileRead read = readFileChecked(file_, fileLimit, LinkRule::follow);
    const auto leaveAlone = [&](const std::string& why) {
        report("réglages illisibles (" + file_.string() + " : " + why +
               ") ; valeurs par défaut en mémoire seulement, rien n’est écrit sur ce fichier");
        out.outcome = ReadOutcome::leftAlone;
        return out;
    };
    const auto setAside = [&](const std::string& why, const char* what, bool plainFirst) {
        auto aside = moveAside(file_, asideNames(file_, plainFirst));
        // After a failed move the file still stands at the path, so the outcome becomes leftAlone
        // and persist does not overwrite it.
        if (!aside) return leaveAlone(why + ", pas mis de côté : " + std::strerror(errno));
        report(std::string(what) + " (" + file_.string() + " : " + why + "), mis de côté sous " + aside->string() +
               " ; départ sur les valeurs par défaut");
        out.outcome = ReadOutcome::setAside;
        return out;
    };
    if (!read.bytes) {
        switch (read.problem) {
        case FileProblem::missing: out.outcome = ReadOutcome::missing; return out;
        case FileProblem::tooLarge: return setAside(fileProblemText(read, fileLimit), "réglages trop grands", false);
        default: return leaveAlone(fileProblemText(read, fileLimit));
        }
    }
    // The false turns exceptions off, so bad text comes back as a discarded value. An empty file
    // does too, and is set aside like other broken ones.
    auto parsed = nlohmann::json::parse(*read.bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return setAside("pas un objet JSON", "réglages illisibles", true);
    for (const auto& [key, v] : parsed.items()) {
        if (auto value = fromJson(v)) out.values.emplace_hint(out.values.end(), key, std::move(*value));
    }
    out.outcome = ReadOutcome::values;
    return out;
}

// A missing or ordinary file is its own target. For a link it is the end of the chain, as a rename
// onto file_ would replace the link itself; without a target, persist skips the write.
std::optional<std::filesystem::path> JsonFileDefaults::writeTarget() {
    struct stat st {};
    if (::lstat(file_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file_;
    // Written through, so the link stays where the person put it.
    std::error_code ec;
    const auto pointed = std::filesystem::read_symlink(file_, ec);
    char* real = ::realpath(file_.c_str(), nullptr);
    std::optional<std::filesystem::path> target;
    if (real) {
        if (::stat(real, &st) == 0 && S_ISREG(st.st_mode)) target = std::filesystem::path(real);
        std::free(real);
    }
    if (!target)
        report("réglages non écrits : " + file_.string() + " est un lien vers " + pointed.string() +
               ", qui ne mène à aucun fichier ordinaire ; valeurs gardées en mémoire");
    return target;
}

// The caller holds mutex_ and has already changed values_. If the file holds a=1 and b=2 while
// this copy knows only a=1 and sets c=3, the file ends with all three and this copy sees b from
// then on. With a missing or set-aside file, values_ is written whole.
void JsonFileDefaults::persist(const std::string& key, const DefaultsValue* value) {
    (void)makeFolders(file_.parent_path(), 0700);
    // The folder has to exist by now, or the lock file could not be created.
    FileLock lock(file_, lockPatience_);
    if (auto problem = lock.problem()) report(*problem);
    // What the other copies wrote since, with this change on top.
    Read current = readFile();
    if (current.outcome == ReadOutcome::leftAlone) return;
    if (current.outcome == ReadOutcome::values) {
        // value points into values_, so it is copied before the assignment below replaces that
        // map.
        if (value) current.values[key] = *value;
        else current.values.erase(key);
        values_ = std::move(current.values);
    }
    auto target = writeTarget();
    if (!target) return;
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8; the default one would
    // throw out of the change.
    const std::string body = toJson(values_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A failed write leaves the file as the other copies last wrote it.
    if (!writeFileAtomically(*target, body, 0600))
        report("réglages non écrits dans " + target->string() + " (" + std::strerror(errno) +
               ") ; valeurs gardées en mémoire");
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of entry lie in buffer, and the returned path copies pw_dir before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

// A relative XDG_CONFIG_HOME is ignored: /srv/conf gives /srv/conf/kestrion, while conf falls back
// to .config/kestrion under the home folder.
std::filesystem::path defaultsFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "kestrion";
    }
    return homeFolder() / ".config" / "kestrion";
}

UserDefaults& standardDefaults() {
    // Built at the first call, which reads the environment and loads the file; later changes to
    // HOME or XDG_CONFIG_HOME have no effect on it.
    static JsonFileDefaults defaults(defaultsFolder() / "defaults.json");
    return defaults;
}

} // namespace kestrion
