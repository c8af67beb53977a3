// kestrion: the tray application. "--login-item" is passed only by the autostart entry.
#include "platform/system/HostName.h"
#include "Kestrion/app/AppDelegate.h"
#include "Kestrion/app/LancementImpossible.h"
#include "Kestrion/app/QtMainExecutor.h"
#include "Kestrion/app/QuitOnSignals.h"
#include "Kestrion/desktop/DesktopBackends.h"
#include "Kestrion/desktop/TrayDesktop.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/USBMux.h"
#include "Kestrion/interface/AvisLancementImpossible.h"
#include "Kestrion/measurement/DemarrageMesure.h"
#include "platform/bundle/BundleInfo.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/CurlHttpClient.h"
#include "platform/session/XDisplayProbe.h"
#include "platform/socket/SocketIO.h"
#include "platform/system/AllocatorPolicy.h"
#include "platform/url/UrlOpener.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The delegate lives until the process ends.
kestrion::AppDelegate* g_delegate = nullptr;

constexpr const char* aide = "Usage: kestrion [--login-item]\n"
                             "Kestrion turns a tablet running the Kestrion screen app into a second display.\n"
                             "It runs in the tray of an X11 desktop session until it is ended.\n"
                             "\n"
                             "  --login-item  started by the autostart entry (Open at login)\n"
                             "  --help        show this text and end\n"
                             "  --version     show the version and end\n";

// Without an X11 session Qt would abort, or the capture fail later: one sentence
// instead, and in a Wayland session a box for a person who sees no terminal.
[[noreturn]] void refuserLancement(kestrion::LancementImpossible cas, const kestrion::SessionDeLancement& session,
                                   int argc, char** argv, kestrion::MeasurementLog& journal) {
    using namespace kestrion;
    const std::string phrase = phraseLancementImpossible(cas, session);
    std::fprintf(stderr, "%s\n", phrase.c_str());
    journal.write("app : " + phrase);
    journal.flush();
    if (cas == LancementImpossible::sessionWayland && !session.affichage.empty() && xDisplayOpens(session.affichage)) {
        // XWayland shows the box; Qt's own Wayland platform may not be installed.
        if (session.plateformeQt.empty()) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        QApplication application(argc, argv);
        montrerLancementImpossible(phrase);
    }
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
    using namespace kestrion;
    // Before any thread exists, so every arena follows it.
    boundAllocatorGrowth();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(aide, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrion %s\n", BundleInfo::main().versionText().c_str());
            return 0;
        }
    }
    const SessionDeLancement session = SessionDeLancement::courante();
    if (auto cas = lancementImpossible(session, [](const std::string& d) { return xDisplayOpens(d); }))
        refuserLancement(*cas, session, argc, argv, MeasurementLog::makeForProgram());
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
    // A settings file set aside or left alone is said once in the log.
    if (auto* settings = dynamic_cast<JsonFileDefaults*>(&standardDefaults()))
        settings->setProblemHandler([log = &journal](const std::string& problem) { log->write("app : " + problem); });

    // Where the multiplexer daemon listens: its own variable, not an engine option.
    MuxSocketChoice mux = muxSocketFromEnvironment(std::getenv("USBMUXD_SOCKET_ADDRESS"));
    if (mux.path) USBMux::setSocketPath(*mux.path);
    if (mux.problem)
        journal.write("câble : USBMUXD_SOCKET_ADDRESS ignorée (" + *mux.problem + "), le démon est cherché à " +
                      USBMux::defaultSocketPath);

    static QtMainExecutor mainExecutor;
    static DesktopBackends desktop = composeDesktopBackends(mainExecutor, journal);

    AppDelegate::Environment environment;
    // The tray panel's desktop: X11's answers only on Qt's X11 platform.
    environment.bureau = composeTrayDesktop(QGuiApplication::platformName() == QLatin1String("xcb"));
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
