#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kestrion {

namespace {

template <typename T>
std::optional<T> typed(const std::map<std::string, DefaultsValue>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    if (auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

nlohmann::ordered_json toJson(const std::map<std::string, DefaultsValue>& values) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& entry : values) {
        const std::string& key = entry.first;
        std::visit([&](const auto& v) { out[key] = v; }, entry.second);
    }
    return out;
}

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

// The lock every copy takes around its read and write of the file.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) {
        const std::string path = file.string() + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file) : file_(std::move(file)) {
    FileLock lock(file_);
    if (auto read = readFile()) values_ = std::move(*read);
}

std::optional<std::map<std::string, DefaultsValue>> JsonFileDefaults::readFile() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        std::map<std::string, DefaultsValue> values;
        for (const auto& [key, v] : parsed.items()) {
            if (auto value = fromJson(v)) values[key] = std::move(*value);
        }
        return values;
    }
    loadProblem_ = "not a JSON object";
    std::error_code ec;
    std::filesystem::rename(file_, std::filesystem::path(file_.string() + ".bad"), ec);
    return std::nullopt;
}

void JsonFileDefaults::persist(const std::string& key, const DefaultsValue* value) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    FileLock lock(file_);
    // What the other copies wrote since, with this change on top.
    if (auto current = readFile()) {
        if (value) (*current)[key] = *value;
        else current->erase(key);
        values_ = std::move(*current);
    }
    const std::map<std::string, DefaultsValue>& values = values_;
    const std::string body = toJson(values).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                             "\n";
    // A failed write leaves the file as the other copies last wrote it.
    (void)writeFileAtomically(file_, body, 0600);
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::filesystem::path defaultsFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "kestrion";
    }
    return homeFolder() / ".config" / "kestrion";
}

UserDefaults& standardDefaults() {
    static JsonFileDefaults defaults(defaultsFolder() / "defaults.json");
    return defaults;
}

} // namespace kestrion
