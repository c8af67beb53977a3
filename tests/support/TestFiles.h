#pragma once

// Files, folders and environment variables for tests, undone at the end of
// the scope that made them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrion::testing {

// A fresh folder /tmp/kestrion-<tag>-XXXXXX, removed with all it holds.
struct TempFolder {
    std::filesystem::path path;

    explicit TempFolder(const std::string& tag = "test") {
        std::string pattern = "/tmp/kestrion-" + tag + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes a file below the folder, making the folders on the way.
    void write(const std::filesystem::path& relative, const std::string& text) const;
};

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole file, empty when it cannot be read.
inline std::string readText(const std::filesystem::path& file) { return fileText(file).value_or(""); }

// Writes the file whole, making the folders on the way.
inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline void TempFolder::write(const std::filesystem::path& relative, const std::string& text) const {
    writeText(path / relative, text);
}

// Sets an environment variable (unsets it for nullopt) and puts back what
// was there before, set or not, when the scope ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<std::string>& value) const {
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace kestrion::testing
