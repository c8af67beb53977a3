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
    // Called with the lock held after every change: the key and its new value
    // (none: removed), already applied to values_.
    virtual void persist(const std::string& key, const DefaultsValue* value) {
        (void)key;
        (void)value;
    }
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;
};

// In memory only, for tests.
class MemoryDefaults final : public UserDefaults {};

// One JSON file shared by every copy of the program. Each change takes a lock
// on "<name>.lock", reads the file again, changes only its own key and writes
// the result atomically (temporary file, fsync, rename), so no key another copy
// wrote in the meantime is lost; the keys read back become this store's too.
// A file that cannot be read is moved aside to "<name>.bad" and the store
// starts empty, so nothing the person had is silently overwritten.
class JsonFileDefaults final : public UserDefaults {
public:
    explicit JsonFileDefaults(std::filesystem::path file);
    const std::filesystem::path& file() const { return file_; }
    // Why the file was set aside at load, if it was.
    const std::optional<std::string>& loadProblem() const { return loadProblem_; }

protected:
    void persist(const std::string& key, const DefaultsValue* value) override;

private:
    // The file's values, or none when it is missing or unreadable (set aside then).
    std::optional<std::map<std::string, DefaultsValue>> readFile();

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
