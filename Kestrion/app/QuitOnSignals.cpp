/*
 * Turns a termination signal read from the pipe into a journal line followed by an ordinary quit
 * of the event loop.
 */
#include "Kestrion/app/QuitOnSignals.h"

#include "Kestrion/engine/MeasurementLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

namespace kestrion {

QuitOnSignals::QuitOnSignals(MeasurementLog& journal, QObject* parent) : QObject(parent), journal_(journal) {
    // Without installed handlers notifier_ stays null, and the destructor's reset then does
    // nothing.
    if (!signals_.installed()) return;
    notifier_ = std::make_unique<QSocketNotifier>(signals_.readFd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignals::readSignal);
}

// The notifier goes before the pipe it watches.
QuitOnSignals::~QuitOnSignals() { notifier_.reset(); }

void QuitOnSignals::readSignal() {
    const auto number = signals_.take();
    // An activation that yields no signal number ends here, without a journal line or a quit.
    if (!number) return;
    const char* name = *number == SIGINT ? "SIGINT" : "SIGTERM";
    journal_.write(std::string("app : ") + name + " reçu, fermeture de l’app");
    QCoreApplication::quit();
}

} // namespace kestrion
