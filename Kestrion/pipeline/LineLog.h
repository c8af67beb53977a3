#pragma once

#include <string>

namespace kestrion {

// Where the pipeline's diagnostic lines go. The pipeline is handed one (the
// engine's journal, a test's capture) and knows nothing else of it.
class LineLog {
public:
    virtual ~LineLog() = default;
    // One line without its line feed; any thread, never blocking on a file.
    virtual void write(const std::string& line) = 0;
};

// Writes to the given log, or drops the line when none was given.
inline void writeLine(LineLog* log, const std::string& line) {
    if (log) log->write(line);
}

} // namespace kestrion
