#pragma once

#include "platform/system/TerminationSignals.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kestrion {

class MeasurementLog;

// SIGTERM and SIGINT end the application the ordinary way (QCoreApplication::quit),
// so a logout or Ctrl-C still runs the end of the engine: the bye to the screen,
// keep-awake released. The signals arrive as bytes on a pipe the event loop watches.
// One per process.
class QuitOnSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(MeasurementLog& journal, QObject* parent = nullptr);
    ~QuitOnSignals() override;
    // False when the pipe or the handlers could not be set up.
    bool installed() const { return signals_.installed(); }

private:
    void readSignal();

    MeasurementLog& journal_;
    TerminationSignals signals_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kestrion
