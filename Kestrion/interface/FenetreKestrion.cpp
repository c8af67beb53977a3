#include "Kestrion/interface/FenetreKestrion.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace kestrion {

namespace {

// Qt closes every window while it handles the application's quit (SIGTERM, a
// logout): those closings are the program's, never the person's gesture.
class FinDeLApplication final : public QObject {
public:
    bool enCours = false;

    bool eventFilter(QObject* objet, QEvent* event) override {
        if (event->type() == QEvent::Quit && objet == QCoreApplication::instance()) {
            enCours = true;
            // A quit a window refused leaves the program running: later closings are the person's again.
            QTimer::singleShot(0, this, [this] { enCours = false; });
        }
        return false;
    }
};

QPointer<FinDeLApplication> g_finDeLApplication;

void suivreFinDeLApplication() {
    auto* application = QCoreApplication::instance();
    if (g_finDeLApplication || !application) return;
    g_finDeLApplication = new FinDeLApplication;
    g_finDeLApplication->setParent(application);
    application->installEventFilter(g_finDeLApplication);
}

} // namespace

bool lApplicationSeFerme() {
    if (g_finDeLApplication && g_finDeLApplication->enCours) return true;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return gui && gui->isSavingSession();
}

FenetreKestrion::FenetreKestrion(QSize taille, QWidget* parent) : QWidget(parent, Qt::Window) {
    installerAccessibiliteFenetres();
    suivreFinDeLApplication();
    setWindowTitle(QStringLiteral("Kestrion"));
    setFixedSize(taille);
    // Centred on the screen; the window manager may still place it as it likes.
    if (const QScreen* ecran = QGuiApplication::primaryScreen()) {
        const QRect zone = ecran->availableGeometry();
        move(zone.center() - QPoint(taille.width() / 2, taille.height() / 2));
    }
    // Kept across closings: the controller decides when the window goes.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void FenetreKestrion::mettreDevant() {
    show();
    raise();
    activateWindow();
}

void FenetreKestrion::closeEvent(QCloseEvent* event) {
    // The handler may detach itself (and so destroy this very function): run a copy.
    auto surFermeture = surFermeture_;
    QWidget::closeEvent(event);
    if (surFermeture && !lApplicationSeFerme()) surFermeture();
}

} // namespace kestrion
