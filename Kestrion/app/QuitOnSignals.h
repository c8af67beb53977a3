#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kestrion {

// SIGTERM and SIGINT end the application the ordinary way (QCoreApplication::quit),
// so a logout or Ctrl-C still runs the end of the engine: the bye to the screen,
// keep-awake released. The handler only writes a byte to a pipe; the event loop
// reads it. One per process.
class QuitOnSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    // False when the pipe or the handlers could not be set up.
    bool installed() const { return installed_; }

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
};

} // namespace kestrion
