#pragma once

#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/SystemLog.h"
#include "Kestrion/pipeline/LineLog.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrion {

// The host's one diagnostic journal: every line goes at once to the system log
// and, stamped, to "moteur-mac.log", which one rotation keeps below 4 MiB.
class MeasurementLog final : public LineLog {
public:
    static constexpr std::int64_t rotationLimit = 4'194'304;
    static constexpr const char* currentName = "moteur-mac.log";
    static constexpr const char* previousName = "moteur-mac.1.log";

    // The program's log in logFolder(), copied to the system log. Made once
    // where a program is composed and handed down from there; never destroyed,
    // as lines may still be written while the process ends.
    static MeasurementLog& makeForProgram();

    // A log of its own, for tests: folder, clock for stamps, the queue that owns
    // the files, and the system-log copy.
    MeasurementLog(std::filesystem::path folder, const Clock& clock, std::shared_ptr<DispatchQueue> queue,
                   std::shared_ptr<SystemLog> systemLog);

    // One line without its line feed; never blocks on the file, any thread.
    void write(const std::string& text) override;

    // Waits until every line written so far is in the file (a process about to end).
    void flush();

    const std::filesystem::path& url() const { return url_; }
    // Bytes counted in the current file; read on the log's queue.
    std::int64_t written() const;

    // "2026-01-01T00:00:00.000Z"
    static std::string stamp(std::chrono::system_clock::time_point at);

    // While one lives, every text written to any MeasurementLog is also kept
    // here, in order; tests read the engine's lines through it.
    class LogCapture final {
    public:
        LogCapture();
        ~LogCapture();
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;
        std::vector<std::string> lines() const;
        void clear();
        // Lines that start with the given text.
        std::vector<std::string> linesStartingWith(const std::string& prefix) const;

    private:
        friend class MeasurementLog;
        void add(const std::string& text);
        mutable std::mutex mutex_;
        std::vector<std::string> lines_;
    };

private:
    void append(const std::string& line);

    std::filesystem::path folder_;
    std::filesystem::path url_;
    const Clock& clock_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<SystemLog> systemLog_;
    std::int64_t written_ = 0;
    bool appendRefused_ = false;
};

// $XDG_STATE_HOME/kestrion (default ~/.local/state/kestrion).
std::filesystem::path logFolder();

} // namespace kestrion
