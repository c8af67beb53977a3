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
#include <vector>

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
        // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed and be
        // refused as control characters.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if (reserved.find(ch) != std::string_view::npos) quote = true;
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') inner += '\\';
        if (ch == '%') inner += '%'; // a field code otherwise
        inner += ch;
    }
    // With the path /opt/a$b, inner is /opt/a\$b, the quoted word is "/opt/a\$b", and the doubling
    // below stores "/opt/a\\$b".
    std::string word = quote ? "\"" + inner + "\"" : inner;
    // The value is itself an escaped string: its backslashes are doubled once more.
    std::string out;
    for (char ch : word) {
        if (ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

// Undoes the string escaping of the file's values, the outer of the two layers. A doubled
// backslash becomes one through the default case, and a lone backslash at the very end is kept.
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
    std::optional<std::string> type;
    std::optional<std::string> exec;
    std::optional<std::string> tryExec;
    std::optional<std::string> hidden;
    std::optional<std::string> gnomeEnabled;
    std::optional<std::string> onlyShowIn;
    std::optional<std::string> notShowIn;
};

// The keys of the [Desktop Entry] group that decide whether the desktop runs it;
// the first of a repeated key counts.
Entry readEntry(const std::string& text) {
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
        auto keep = [&](std::optional<std::string>& field) {
            if (!field) field = unescapeValue(value);
        };
        if (key == "Type") keep(entry.type);
        else if (key == "Exec") keep(entry.exec);
        else if (key == "TryExec") keep(entry.tryExec);
        else if (key == "Hidden") keep(entry.hidden);
        else if (key == "X-GNOME-Autostart-enabled") keep(entry.gnomeEnabled);
        else if (key == "OnlyShowIn") keep(entry.onlyShowIn);
        else if (key == "NotShowIn") keep(entry.notShowIn);
    }
    return entry;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char ch : text) {
        if (ch == separator) {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += ch;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// Whether OnlyShowIn and NotShowIn let the entry run on these desktops.
bool shownOn(const Entry& entry, const std::vector<std::string>& desktops) {
    auto names = [&](const std::string& list) {
        for (const std::string& name : split(list, ';'))
            for (const std::string& desktop : desktops)
                if (name == desktop) return true;
        return false;
    };
    if (entry.onlyShowIn && !names(*entry.onlyShowIn)) return false;
    if (entry.notShowIn && names(*entry.notShowIn)) return false;
    return true;
}

// The Exec value's words, unquoted, field codes dropped; none when a quote is left open.
std::optional<std::vector<std::string>> execWords(const std::string& exec) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i == exec.size()) break;
        std::string word;
        if (exec[i] == '"') {
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) {
                    word += exec[++i];
                } else if (exec[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    word += exec[i];
                }
            }
            if (!closed) return std::nullopt;
        } else {
            while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') word += exec[i++];
        }
        // A lone field code (%f, %u…) is the launcher's to fill; "%%" is a percent sign.
        if (word.size() == 2 && word[0] == '%' && word[1] != '%') continue;
        std::string unfielded;
        for (std::size_t k = 0; k < word.size(); ++k) {
            unfielded += word[k];
            if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
        }
        words.push_back(std::move(unfielded));
    }
    return words;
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

// Call it directly after the failing call, before anything else can change errno.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

XdgAutostartItem::XdgAutostartItem(std::filesystem::path entry, std::filesystem::path program,
                                   std::optional<std::string> currentDesktop)
    : entry_(std::move(entry)), program_(std::move(program)), currentDesktop_(std::move(currentDesktop)) {}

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
    if (!entry.exec) return std::nullopt;
    auto words = execWords(*entry.exec);
    if (!words || words->empty() || words->front().empty()) return std::nullopt;
    return std::filesystem::path(words->front());
}

LoginItemStatus autostartStatus(const std::string& text, const AutostartEnvironment& environment) {
    const Entry entry = readEntry(text);
    // What the desktop switched off, or limited to other desktops, does not run.
    if (entry.hidden == "true") return LoginItemStatus::notRegistered;
    if (entry.type != "Application") return LoginItemStatus::notRegistered;
    if (entry.gnomeEnabled == "false") return LoginItemStatus::notRegistered;
    if (!shownOn(entry, split(environment.currentDesktop, ':'))) return LoginItemStatus::notRegistered;
    if (entry.tryExec && !environment.findExecutable(*entry.tryExec)) return LoginItemStatus::notFound;
    auto words = entry.exec ? execWords(*entry.exec) : std::nullopt;
    if (!words || words->empty() || words->front().empty()) return LoginItemStatus::notFound;
    // The entry must start this very program, wherever it now is.
    auto program = environment.findExecutable(words->front());
    if (!program || !environment.isThisProgram(*program)) return LoginItemStatus::notFound;
    for (std::size_t i = 1; i < words->size(); ++i)
        if ((*words)[i] == XdgAutostartItem::loginItemArgument) return LoginItemStatus::enabled;
    return LoginItemStatus::notRegistered;
}

std::optional<std::filesystem::path> findExecutable(const std::string& name, const std::string& searchPath) {
    auto runnable = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        std::filesystem::path p(name);
        if (!p.is_absolute() || !runnable(p)) return std::nullopt;
        return p;
    }
    for (const std::string& folder : split(searchPath, ':')) {
        std::filesystem::path p = std::filesystem::path(folder) / name;
        if (p.is_absolute() && runnable(p)) return p;
    }
    return std::nullopt;
}

LoginItemStatus XdgAutostartItem::status() {
    bool missing = false;
    auto text = readSmallFile(entry_, missing);
    if (!text) return missing ? LoginItemStatus::notRegistered : LoginItemStatus::notFound;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    AutostartEnvironment environment;
    environment.currentDesktop = currentDesktop_ ? *currentDesktop_ : desktop ? desktop : "";
    const std::string searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
    environment.findExecutable = [&](const std::string& name) { return findExecutable(name, searchPath); };
    environment.isThisProgram = [this](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::equivalent(p, program_, ec) && !ec;
    };
    return autostartStatus(*text, environment);
}

// The text is built first, so a path that cannot be written fails before any folder is made or an
// existing entry is touched.
std::optional<std::string> XdgAutostartItem::registerItem() {
    auto text = entryText(program_);
    if (!text) return "the program’s path cannot be written in an autostart entry";
    std::error_code ec;
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec) return "cannot make " + entry_.parent_path().string() + ": " + ec.message();

    if (!writeFileAtomically(entry_, *text, 0644)) return errnoText("cannot write the autostart entry");
    // The rename itself lasts once the folder is flushed too.
    Fd folder{::open(entry_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The entry is already in place by now, so failing to open or flush the folder does not turn
    // the result into a failure.
    if (folder.fd >= 0) ::fsync(folder.fd);
    return std::nullopt;
}

std::optional<std::string> XdgAutostartItem::unregisterItem() {
    // An entry that is already absent counts as removed, so unregistering twice succeeds.
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return errnoText("cannot remove the autostart entry");
    return std::nullopt;
}

std::filesystem::path autostartEntryPath() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else config = homeFolder() / ".config";
    return config / "autostart" / "kestrion.desktop";
}

// Gives an empty path when the link cannot be read.
std::filesystem::path runningProgram() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

} // namespace kestrion
