// kestrion: the tray application. "--login-item" is passed only by the autostart entry.
#include "platform/system/HostName.h"
#include "Kestrion/app/AppDelegate.h"
#include "Kestrion/app/QtMainExecutor.h"
#include "Kestrion/app/QuitOnSignals.h"
#include "Kestrion/desktop/DesktopBackends.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/USBMux.h"
#include "Kestrion/measurement/DemarrageMesure.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/http/CurlHttpClient.h"
#include "platform/socket/SocketIO.h"
#include "platform/url/UrlOpener.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The delegate lives until the process ends.
kestrion::AppDelegate* g_delegate = nullptr;

} // namespace

int main(int argc, char** argv) {
    using namespace kestrion;
    SocketIO::ignoreSigpipe();
    // Before any thread starts.
    initialiseHttp();
    bool loginItem = false;
    for (int i = 1; i < argc; ++i) loginItem = loginItem || std::strcmp(argv[i], "--login-item") == 0;

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName("Kestrion");
    // The version text: the short version, a blank, the build in parentheses.
    const BundleInfo& bundle = BundleInfo::main();
    QCoreApplication::setApplicationVersion(QString::fromStdString(bundle.versionText()));
    // A tray program has no window whose closing should end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's one log, handed down to everything that writes to it.
    MeasurementLog& journal = MeasurementLog::makeForProgram();
    QuitOnSignals quitOnSignals(journal);

    // Where the multiplexer daemon listens: its own variable, not an engine option.
    MuxSocketChoice mux = muxSocketFromEnvironment(std::getenv("USBMUXD_SOCKET_ADDRESS"));
    if (mux.path) USBMux::setSocketPath(*mux.path);
    if (mux.problem)
        journal.write("câble : USBMUXD_SOCKET_ADDRESS ignorée (" + *mux.problem + "), le démon est cherché à " +
                      USBMux::defaultSocketPath);

    static QtMainExecutor mainExecutor;
    static DesktopBackends desktop = composeDesktopBackends(mainExecutor, journal);

    AppDelegate::Environment environment;
    environment.ouvertALaConnexion = loginItem;
    environment.navigateur = makeDesktopUrlOpener();
    environment.launcher.main = &mainExecutor;
    environment.launcher.journal = &journal;
    environment.launcher.permissions.backend = desktop.permissions;
    environment.launcher.makeSource = desktop.makeSource;
    desktop.install(environment.launcher.engine);
    environment.launcher.engine.permissions = desktop.permissions;
    environment.launcher.engine.appVersion = QCoreApplication::applicationVersion().toStdString();
    if (auto name = hostName(); !name.empty()) environment.launcher.engine.hostName = name;

    g_delegate = new AppDelegate(std::move(environment));
    QTimer::singleShot(0, [] { g_delegate->applicationDidFinishLaunching(); });
    const int status = application.exec();
    // The engine has said its bye (the launcher's will-terminate observer). A
    // verified update is swapped in now that nothing runs from the old folder's
    // files any more, and the analytics client sends what it still holds.
    g_delegate->misesAJour()->installerEnQuittant();
    terminerMesure();
    journal.flush();
    // Threads of the platform may still be blocked in reads; they end with the process.
    std::_Exit(status);
}
