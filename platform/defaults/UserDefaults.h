#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion {

using DefaultsValue = std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>>;

// The user's stored settings: typed values by key. Reads are strict: a key
// holding a text is no boolean. Safe to use from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    // A double, or an integer read as one.
    std::optional<double> number(const std::string& key) const;
    std::optional<std::vector<std::string>> strings(const std::string& key) const;
    std::optional<DefaultsValue> value(const std::string& key) const;

    void set(const std::string& key, DefaultsValue value);
    void remove(const std::string& key);

protected:
    // Called with the lock held after every change.
    virtual void persist(const std::map<std::string, DefaultsValue>& values) { (void)values; }
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;
};

// In memory only, for tests.
class MemoryDefaults final : public UserDefaults {};

// One JSON file, rewritten atomically (temporary file, fsync, rename) on every
// change. A file that cannot be read is moved aside to "<name>.bad" and the
// store starts empty, so nothing the person had is silently overwritten.
class JsonFileDefaults final : public UserDefaults {
public:
    explicit JsonFileDefaults(std::filesystem::path file);
    const std::filesystem::path& file() const { return file_; }
    // Why the file was set aside at load, if it was.
    const std::optional<std::string>& loadProblem() const { return loadProblem_; }

protected:
    void persist(const std::map<std::string, DefaultsValue>& values) override;

private:
    std::filesystem::path file_;
    std::optional<std::string> loadProblem_;
};

// $HOME, else the account's home from the user database: never a folder that
// others can write to.
std::filesystem::path homeFolder();

// $XDG_CONFIG_HOME/kestrion/defaults.json (default ~/.config/kestrion/).
std::filesystem::path defaultsFolder();
UserDefaults& standardDefaults();

} // namespace kestrion
