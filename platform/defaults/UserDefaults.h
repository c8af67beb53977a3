#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Nothing the person had is ever overwritten: a file that is no JSON object is
// moved aside to "<name>.bad", one past `fileLimit` to "<name>.bad-<time>", and
// the store starts empty; a file that exists but cannot be read (access rights,
// a FIFO, a folder) is left as it is and the store runs in memory only, writing
// nothing over it. A link is read and written through to its target; one whose
// target is no regular file is not written over.
class JsonFileDefaults final : public UserDefaults {
public:
    static constexpr std::size_t fileLimit = 16u << 20;

    // A copy that holds the lock longer than `lockPatience` is stuck: the write
    // then goes ahead without it (said once).
    explicit JsonFileDefaults(std::filesystem::path file,
                              std::chrono::milliseconds lockPatience = std::chrono::seconds(2));
    const std::filesystem::path& file() const { return file_; }
    // Why the file was set aside or left alone at load, if it was.
    std::optional<std::string> loadProblem() const;
    // Each problem with the file, once, as a sentence for the log: those met
    // before a handler is set are handed to it at once.
    void setProblemHandler(std::function<void(const std::string&)> handler);

protected:
    void persist(const std::string& key, const DefaultsValue* value) override;

private:
    enum class ReadOutcome : std::uint8_t { values, missing, setAside, leftAlone };
    struct Read {
        ReadOutcome outcome = ReadOutcome::missing;
        std::map<std::string, DefaultsValue> values;
    };
    // The file's values; a file that is no settings file is set aside or left alone (reported).
    Read readFile();
    // Where a write goes: the file, or a link's target; none when it must not be written.
    std::optional<std::filesystem::path> writeTarget();
    void report(const std::string& problem);

    std::filesystem::path file_;
    std::chrono::milliseconds lockPatience_;
    std::optional<std::string> loadProblem_;
    std::vector<std::string> problems_;
    std::optional<std::string> lastProblem_;
    std::function<void(const std::string&)> problemHandler_;
};

// $HOME, else the account's home from the user database: never a folder that
// others can write to.
std::filesystem::path homeFolder();

// $XDG_CONFIG_HOME/kestrion/defaults.json (default ~/.config/kestrion/).
std::filesystem::path defaultsFolder();
UserDefaults& standardDefaults();

} // namespace kestrion
