#pragma once

#include "Kestrion/engine/MeasurementLog.h"

namespace kestrion::test {

// The tests' one log, made as the program makes its own. Made on first use and
// kept for the process: its queue may still write while a test ends.
inline MeasurementLog& journal() {
    static MeasurementLog& log = MeasurementLog::makeForProgram();
    return log;
}

} // namespace kestrion::test
