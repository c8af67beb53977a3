#include "platform/login/XdgAutostartItem.h"

#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/UserDefaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrion {

namespace {

constexpr std::size_t entryLimit = 65536; // an autostart entry is a few lines; more is not ours

// Quotes one Exec argument as desktop entries want it, or nothing when it cannot be
// written at all (a control character would end the line or change the command).
std::optional<std::string> execArgument(const std::string& arg) {
    static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    bool quote = arg.empty();
    std::string inner;
    for (char ch : arg) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if (reserved.find(ch) != std::string_view::npos) quote = true;
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') inner += '\\';
        if (ch == '%') inner += '%'; // a field code otherwise
        inner += ch;
    }
    std::string word = quote ? "\"" + inner + "\"" : inner;
    // The value is itself an escaped string: its backslashes are doubled once more.
    std::string out;
    for (char ch : word) {
        if (ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char ch = value[i];
        if (ch != '\\' || i + 1 == value.size()) {
            out += ch;
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += next; break;
        }
    }
    return out;
}

struct Entry {
    std::optional<std::string> exec;
    bool hidden = false;
};

std::optional<Entry> readEntry(const std::string& text) {
    Entry entry;
    bool inMain = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Exec" && !entry.exec) entry.exec = unescapeValue(value);
        if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, bool& missing) {
    // Never waited on (a FIFO in the entry's place), never read past the cap.
    FileRead read = readFileChecked(path, entryLimit, LinkRule::follow);
    missing = !read.bytes && read.problem == FileProblem::missing;
    return std::move(read.bytes);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

XdgAutostartItem::XdgAutostartItem(std::filesystem::path entry, std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

std::optional<std::string> XdgAutostartItem::entryText(const std::filesystem::path& program) {
    auto exec = execArgument(program.string());
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrion\n"
           "Exec=" +
           *exec + " " + loginItemArgument +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> XdgAutostartItem::execProgram(const std::string& text) {
    auto entry = readEntry(text);
    if (!entry || !entry->exec) return std::nullopt;
    const std::string& exec = *entry->exec;
    std::string word;
    std::size_t i = 0;
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i < exec.size() && exec[i] == '"') {
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (exec[i] == '"') {
                closed = true;
                break;
            } else {
                word += exec[i];
            }
        }
        if (!closed) return std::nullopt;
    } else {
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') word += exec[i++];
    }
    std::string unfielded;
    for (std::size_t k = 0; k < word.size(); ++k) {
        unfielded += word[k];
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    if (unfielded.empty()) return std::nullopt;
    return std::filesystem::path(unfielded);
}

LoginItemStatus XdgAutostartItem::status() {
    bool missing = false;
    auto text = readSmallFile(entry_, missing);
    if (!text) return missing ? LoginItemStatus::notRegistered : LoginItemStatus::notFound;
    auto entry = readEntry(*text);
    if (entry && entry->hidden) return LoginItemStatus::notRegistered;
    auto program = execProgram(*text);
    if (!program || !program->is_absolute()) return LoginItemStatus::notFound;
    struct stat st {};
    if (::stat(program->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program->c_str(), X_OK) != 0)
        return LoginItemStatus::notFound;
    return LoginItemStatus::enabled;
}

std::optional<std::string> XdgAutostartItem::registerItem() {
    auto text = entryText(program_);
    if (!text) return "the program’s path cannot be written in an autostart entry";
    std::error_code ec;
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec) return "cannot make " + entry_.parent_path().string() + ": " + ec.message();

    if (!writeFileAtomically(entry_, *text, 0644)) return errnoText("cannot write the autostart entry");
    // The rename itself lasts once the folder is flushed too.
    Fd folder{::open(entry_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) ::fsync(folder.fd);
    return std::nullopt;
}

std::optional<std::string> XdgAutostartItem::unregisterItem() {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return errnoText("cannot remove the autostart entry");
    return std::nullopt;
}

std::filesystem::path autostartEntryPath() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else config = homeFolder() / ".config";
    return config / "autostart" / "kestrion.desktop";
}

std::filesystem::path runningProgram() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

} // namespace kestrion
