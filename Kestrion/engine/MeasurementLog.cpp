#include "Kestrion/engine/MeasurementLog.h"

#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kestrion {

namespace {

std::mutex g_capturesMutex;
std::vector<MeasurementLog::LogCapture*> g_captures;

} // namespace

std::filesystem::path logFolder() {
    // An unset, empty or relative XDG_STATE_HOME is passed over in favour of the home folder.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "kestrion";
    }
    return homeFolder() / ".local" / "state" / "kestrion";
}

MeasurementLog& MeasurementLog::makeForProgram() {
    return *new MeasurementLog(logFolder(), systemClock(), SerialQueue::create("kestrion.journal"),
                               std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "moteur"));
}

MeasurementLog::MeasurementLog(std::filesystem::path folder, const Clock& clock, std::shared_ptr<DispatchQueue> queue,
                               std::shared_ptr<SystemLog> systemLog)
    : folder_(std::move(folder)), clock_(clock), queue_(std::move(queue)), systemLog_(std::move(systemLog)) {
    std::error_code ec;
    // The instance lock may live in the same folder: it is the person's alone.
    (void)makeFolders(folder_, 0700);
    url_ = folder_ / currentName;
    auto size = std::filesystem::file_size(url_, ec);
    written_ = ec ? 0 : static_cast<std::int64_t>(size);
}

std::string MeasurementLog::stamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int milli = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
    return buf;
}

void MeasurementLog::flush() {
    queue_->sync([] {});
}

void MeasurementLog::write(const std::string& text) {
    std::string line = stamp(clock_.now());
    line.reserve(line.size() + text.size() + 2);
    line += ' ';
    line += text;
    line += '\n';
    if (systemLog_) systemLog_->write(text);
    {
        // Held while add() runs: a capture's destructor takes the same mutex, so a capture cannot
        // go away in the middle of the loop.
        std::lock_guard lock(g_capturesMutex);
        for (auto* c : g_captures) c->add(text);
    }
    queue_->async([this, line = std::move(line)] { append(line); });
}

std::int64_t MeasurementLog::written() const {
    std::int64_t value = 0;
    if (!queue_->sync([&] { value = written_; })) value = written_;
    return value;
}

void MeasurementLog::append(const std::string& line) {
    const auto n = static_cast<std::int64_t>(line.size());
    written_ += n;
    if (written_ > rotationLimit) {
        std::error_code ec;
        const auto previous = folder_ / previousName;
        // The previous generation is a file of ours; a folder in its place is not.
        if (std::filesystem::symlink_status(previous, ec).type() != std::filesystem::file_type::directory)
            std::filesystem::remove(previous, ec);
        std::filesystem::rename(url_, previous, ec);
        const bool moved = !ec || !std::filesystem::exists(url_);
        if (moved) {
            written_ = n;
        } else if (written_ > 2 * rotationLimit) {
            // The file could not be moved aside: stop it growing without bound.
            // The line still reached the system log.
            written_ -= n;
            return;
        }
    }
    UniqueFd out = openForAppend(url_, 0600);
    if (!out) {
        // A FIFO, a folder or a link in the file's place: never waited on nor
        // replaced; the lines still reach the system log. Said there once.
        const int why = errno;
        if (!appendRefused_ && systemLog_)
            systemLog_->write("journal : " + url_.string() + " refusé (" + std::strerror(why) +
                              "), les lignes ne vont qu’au journal du système");
        appendRefused_ = true;
        return;
    }
    appendRefused_ = false;
    (void)writeAll(out.get(), line);
}

MeasurementLog::LogCapture::LogCapture() {
    std::lock_guard lock(g_capturesMutex);
    g_captures.push_back(this);
}

MeasurementLog::LogCapture::~LogCapture() {
    std::lock_guard lock(g_capturesMutex);
    g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
}

void MeasurementLog::LogCapture::add(const std::string& text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
}

std::vector<std::string> MeasurementLog::LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void MeasurementLog::LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<std::string> MeasurementLog::LogCapture::linesStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the line.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

} // namespace kestrion
