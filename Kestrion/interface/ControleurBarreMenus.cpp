#include "Kestrion/interface/ControleurBarreMenus.h"

#include "Kestrion/app/Observation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/pipeline/LineLog.h"
#include "Kestrion/interface/ImagesSigne.h"
#include "Kestrion/interface/Matiere.h"
#include "Kestrion/interface/MenuPlus.h"
#include "Kestrion/interface/PanneauMenu.h"
#include "Kestrion/interface/PlacementPanneau.h"
#include "Kestrion/interface/VueMenu.h"
#include "platform/dispatch/MainExecutor.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace kestrion {

namespace {

// A click on the icon that took the focus from the panel closes it; the icon's own
// activation, arriving just after, must not open it again.
constexpr auto gardeApresFermeture = std::chrono::milliseconds(400);

std::string texteRect(const QRect& r) {
    return "{{" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + "}, {" + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + "}}";
}

} // namespace

ControleurBarreMenus::Bureau ControleurBarreMenus::bureauReel(const TrayDesktop& bureau, LineLog& journal) {
    Bureau b;
    b.zoneDisponible = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    b.compositeur = [f = bureau.compositorActive] { return f && f(); };
    b.couleurZone = [f = bureau.trayTextColour](std::optional<QRect> icone) {
        if (f)
            if (auto c = f()) return QColor(c->r, c->g, c->b);
        // A tray that announces no colour: read the panel around the icon.
        if (icone)
            if (QScreen* ecran = QGuiApplication::screenAt(icone->center())) {
                const QRect autour = icone->adjusted(-3, -3, 3, 3).translated(-ecran->geometry().topLeft());
                const QImage fond =
                    ecran->grabWindow(0, autour.x(), autour.y(), autour.width(), autour.height()).toImage();
                if (!fond.isNull()) return ImagesSigne::teintePourFond(fond, icone->size());
            }
        // Most tray panels are dark.
        return QColor(Qt::white);
    };
    b.maintenant = [] { return std::chrono::steady_clock::now(); };
    b.journal = [&journal](const std::string& t) { journal.write(t); };
    if (bureau.interfaceLog) b.journalSysteme = [log = bureau.interfaceLog](const std::string& t) { log->write(t); };
    b.differer = [](int ms, std::function<void()> f) { QTimer::singleShot(ms, std::move(f)); };
    b.quitter = [] { QCoreApplication::quit(); };
    b.ouvrirAdresse = [&journal](const std::string& adresse) {
        // No desktop here has that settings pane: say what was asked for.
        journal.write("interface : réglages du système demandés (" + adresse + "), rien à ouvrir sur ce bureau");
    };
    b.pointeur = [] { return QCursor::pos(); };
    if (auto f = bureau.keepOffTaskBars) b.horsBarreDesTaches = [f](QWidget& w) { f(std::uint32_t(w.winId())); };
    if (auto f = bureau.visibleBody)
        b.corpsVisible = [f](QWidget& w, QMargins m, QSize corps) {
            f(std::uint32_t(w.winId()), Margins{m.left(), m.right(), m.top(), m.bottom()}, corps.width(),
              corps.height());
        };
    return b;
}

ControleurBarreMenus::ControleurBarreMenus(std::shared_ptr<PresentationMac> presentation, MainExecutor& main,
                                           std::function<void()> ouvrirReglages, Bureau bureau)
    : presentation_(std::move(presentation)), main_(main), ouvrirReglages_(std::move(ouvrirReglages)),
      bureau_(std::move(bureau)) {}

ControleurBarreMenus::~ControleurBarreMenus() {
    if (filtreInstalle_) qApp->removeEventFilter(this);
    suivi_.reset();
    delete panneau_;
}

void ControleurBarreMenus::installer() {
    assertOnMain();
    if (bureau_.zoneDisponible && bureau_.zoneDisponible()) {
        installerItem();
    } else {
        sansZone_ = true;
        if (bureau_.journal)
            bureau_.journal(
                "interface : pas de zone de notification sur ce bureau, le panneau s’ouvre comme une fenêtre");
        // A tray host started after the program is still taken up when it comes.
        attenteZone_ = new QTimer(this);
        attenteZone_->setInterval(1000);
        connect(attenteZone_, &QTimer::timeout, this, [this] {
            if (bureau_.zoneDisponible && bureau_.zoneDisponible()) zoneApparue();
        });
        attenteZone_->start();
    }
    suivi_ = std::make_unique<ObservationLoop>(main_, [this] { suivrePresentation(); });
    if (bureau_.differer)
        bureau_.differer(1000, [moi = QPointer<ControleurBarreMenus>(this)] {
            if (!moi) return;
            // By now the tray has given the icon its place: tint it for what lies around it.
            if (moi->item_) moi->montrerSigne(moi->presentation_->signe());
            if (moi->bureau_.journalSysteme) moi->bureau_.journalSysteme(moi->ligneElement());
        });
    if (sansZone_) ouvrir();
}

void ControleurBarreMenus::installerItem() {
    item_ = std::make_unique<QSystemTrayIcon>();
    item_->setToolTip(QStringLiteral("Kestrion"));
    connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::DoubleClick) return;
        pointeurAuClic_ = bureau_.pointeur ? bureau_.pointeur() : QPoint();
        basculer();
    });
    if (presentation_) montrerSigne(presentation_->signe());
    item_->show();
}

void ControleurBarreMenus::zoneApparue() {
    if (!sansZone_) return;
    if (attenteZone_) attenteZone_->stop();
    if (bureau_.journal)
        bureau_.journal("interface : une zone de notification est là, le panneau s’ouvre sous son icône");
    // The window gives way to the panel under the icon, made afresh as a floating one.
    sansZone_ = false;
    if (ouvert_) fermer();
    if (panneau_) {
        panneau_->deleteLater();
        panneau_ = nullptr;
        matiere_ = nullptr;
        defilement_ = nullptr;
        vue_ = nullptr;
    }
    installerItem();
}

void ControleurBarreMenus::suivrePresentation() {
    const PresentationMac& p = *presentation_;
    montrerSigne(p.signe());
    // The panel's content, and so its size, follows these too.
    (void)p.fonctions();
    (void)p.ligneWiFi();
    (void)p.menuAffiche();
    // The view updates itself from its own loop; the frame follows once it has.
    QTimer::singleShot(0, this, [this] { replacerPanneau(); });
}

void ControleurBarreMenus::montrerSigne(Signe signe) {
    if (!item_) return;
    const QColor couleur = bureau_.couleurZone ? bureau_.couleurZone(geometrieIcone()) : QColor(Qt::white);
    const QIcon icone = ImagesSigne::icone(QString::fromStdString(nomImage(signe)), couleur);
    item_->setIcon(icone);
}

void ControleurBarreMenus::fabriquerPanneau() {
    auto menuPlus = [moi = QPointer<ControleurBarreMenus>(this)]() -> std::unique_ptr<QMenu> {
        if (!moi) return std::make_unique<QMenu>();
        return moi->fabriquerMenuPlus();
    };
    vue_ = new VueMenu(presentation_, main_, std::move(menuPlus),
                       [moi = QPointer<ControleurBarreMenus>(this)](const std::string& a) {
                           if (moi && moi->bureau_.ouvrirAdresse) moi->bureau_.ouvrirAdresse(a);
                       });
    // A long content on a short screen scrolls rather than leaving the screen.
    defilement_ = new QScrollArea;
    defilement_->setFrameShape(QFrame::NoFrame);
    defilement_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defilement_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    defilement_->setWidgetResizable(true);
    defilement_->viewport()->setAutoFillBackground(false);
    defilement_->setAutoFillBackground(false);
    defilement_->setWidget(vue_);
    // setWidget turns the content's background on; the backdrop must show through.
    vue_->setAutoFillBackground(false);
    const bool fenetre = sansZone_;
    matiere_ = fabriquerMatiere(defilement_, fenetre ? 0 : 28);
    panneau_ = new PanneauMenu(fenetre ? PanneauMenu::Genre::fenetre : PanneauMenu::Genre::flottant, matiere_);
    if (!fenetre) {
        const bool compositeur = bureau_.compositeur && bureau_.compositeur();
        matiere_->couperLaFenetre(!compositeur);
        panneau_->porterOmbre(compositeur);
    }
    panneau_->fermer = [moi = QPointer<ControleurBarreMenus>(this)] {
        if (moi) moi->fermer();
    };
    connect(panneau_, &PanneauMenu::desactive, this, &ControleurBarreMenus::perteDuFocus);
    connect(vue_, &VueMenu::contenuChange, this,
            [this] { QTimer::singleShot(0, this, [this] { replacerPanneau(); }); });
    if (fenetre) panneau_->installEventFilter(this);
}

std::optional<QRect> ControleurBarreMenus::geometrieIcone() const {
    assertOnMain();
    if (!item_) return std::nullopt;
    const QRect g = item_->geometry();
    if (!g.isValid() || g.isEmpty()) return std::nullopt;
    return g;
}

QRect ControleurBarreMenus::placer() {
    assertOnMain();
    if (!panneau_) return {};
    const QSize voulue(VueMenu::largeur, vue_ ? vue_->hauteurIdeale() : 200);
    const std::optional<QRect> icone = geometrieIcone();
    const QPoint repere = icone ? icone->center() : pointeurAuClic_;
    QScreen* ecran = QGuiApplication::screenAt(repere);
    if (!ecran) ecran = QGuiApplication::primaryScreen();
    QRect cadre;
    if (sansZone_) {
        const QRect dispo = ecran ? ecran->availableGeometry() : QRect(QPoint(), voulue);
        cadre = QRect(panneau_->pos(), QSize(voulue.width(), std::min(voulue.height(), dispo.height())));
        cadre.setWidth(cadre.width() + montrerBarre(cadre.height() < voulue.height()));
        panneau_->resize(cadre.size());
        return cadre;
    }
    const QRect limites = ecran ? ecran->geometry() : icone.value_or(QRect(pointeurAuClic_, QSize(1, 1)));
    cadre = PlacementPanneau::placer(voulue, icone, pointeurAuClic_, limites);
    if (const int barre = montrerBarre(cadre.height() < voulue.height()))
        cadre = PlacementPanneau::placer(QSize(voulue.width() + barre, voulue.height()), icone, pointeurAuClic_,
                                         limites);
    // The shadow's margin never covers the icon or the clicked point: the frame the
    // window manager puts around the window takes clicks there, whatever the window's
    // own input region says.
    QMargins marges = panneau_->margesOmbre();
    const QRect ou = icone.value_or(QRect(pointeurAuClic_, QSize(1, 1)));
    if (cadre.bottom() < ou.top()) marges.setBottom(std::clamp(ou.top() - cadre.bottom() - 1, 0, marges.bottom()));
    if (cadre.top() > ou.bottom()) marges.setTop(std::clamp(cadre.top() - ou.bottom() - 1, 0, marges.top()));
    panneau_->appliquerMarges(marges);
    panneau_->setGeometry(cadre.marginsAdded(marges));
    // The shadow is no part of the panel: a click there reaches what lies beneath.
    if (panneau_->ombre() && bureau_.corpsVisible) bureau_.corpsVisible(*panneau_, marges, cadre.size());
    return cadre;
}

int ControleurBarreMenus::montrerBarre(bool oui) {
    // Decided here once from the height: left to the scroll area, the bar would take
    // its width from the content, whose height would change, and so on for ever.
    if (!defilement_) return 0;
    defilement_->setVerticalScrollBarPolicy(oui ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return oui ? defilement_->verticalScrollBar()->sizeHint().width() : 0;
}

void ControleurBarreMenus::replacerPanneau() {
    assertOnMain();
    if (!panneau_ || !ouvert_) return;
    placer();
}

void ControleurBarreMenus::basculer() {
    assertOnMain();
    if (ouvert_) {
        fermer();
        return;
    }
    if (fermeParFocus_ && bureau_.maintenant && bureau_.maintenant() - *fermeParFocus_ < gardeApresFermeture) {
        fermeParFocus_.reset();
        return;
    }
    ouvrir();
}

void ControleurBarreMenus::ouvrir() {
    assertOnMain();
    if (ouvert_) return;
    if (!item_ && !sansZone_) return;
    presentation_->actions().menuOuvert();
    // The icon has its place in the tray by now: tint it for what lies around it.
    if (item_) montrerSigne(presentation_->signe());
    if (!panneau_) fabriquerPanneau();
    ouvert_ = true;
    fermeParFocus_.reset();
    placer();
    // A task bar lists a window as soon as it is managed: the state must be there
    // before the window is mapped, and again at each opening, since the window
    // manager drops it when the window is hidden.
    if (!sansZone_ && bureau_.horsBarreDesTaches) bureau_.horsBarreDesTaches(*panneau_);
    if (sansZone_) panneau_->showNormal();
    else panneau_->show();
    panneau_->raise();
    panneau_->activateWindow();
    if (!filtreInstalle_) {
        qApp->installEventFilter(this);
        filtreInstalle_ = true;
    }
}

void ControleurBarreMenus::fermer() {
    assertOnMain();
    const bool etaitOuvert = ouvert_ && panneau_;
    ouvert_ = false;
    if (panneau_) {
        // Without a tray, the window stays in the task bar so it can be brought back.
        if (sansZone_) panneau_->showMinimized();
        else panneau_->hide();
    }
    if (filtreInstalle_) {
        qApp->removeEventFilter(this);
        filtreInstalle_ = false;
    }
    if (etaitOuvert) presentation_->actions().menuFerme();
}

void ControleurBarreMenus::perteDuFocus() {
    if (!ouvert_ || sansZone_) return;
    // The panel's own More menu or another pop-up of it holds the focus for a while.
    if (QApplication::activePopupWidget()) return;
    fermer();
    if (bureau_.maintenant) fermeParFocus_ = bureau_.maintenant();
}

bool ControleurBarreMenus::eventFilter(QObject* objet, QEvent* evenement) {
    if (sansZone_ && objet == panneau_ && evenement->type() == QEvent::WindowStateChange) {
        // Brought back from the task bar: an opening.
        if (!ouvert_ && !panneau_->isMinimized()) {
            ouvert_ = true;
            presentation_->actions().menuOuvert();
        }
        return false;
    }
    if (!ouvert_ || sansZone_ || evenement->type() != QEvent::MouseButtonPress) return false;
    auto* w = qobject_cast<QWidget*>(objet);
    if (!w) return false;
    QWidget* fenetre = w->window();
    if (fenetre == panneau_) return false;
    // The icon's own activation handles a click on it.
    if (fenetre->inherits("QSystemTrayIconSys")) return false;
    // A pop-up of the panel (its More menu).
    if (qobject_cast<QMenu*>(fenetre) || QApplication::activePopupWidget()) return false;
    fermer();
    return false; // the click goes on to where it was made
}

std::unique_ptr<QMenu> ControleurBarreMenus::fabriquerMenuPlus() {
    assertOnMain();
    const PresentationMac& p = *presentation_;
    QPointer<ControleurBarreMenus> moi(this);
    GestesMenuPlus gestes{
        [moi] {
            if (!moi) return;
            moi->fermer();
            if (moi->ouvrirReglages_) moi->ouvrirReglages_();
        },
        [moi] {
            if (moi) moi->presentation_->actions().aide();
        },
        [moi] {
            if (moi) moi->presentation_->actions().mettreAJour();
        },
    };
    return menuPlus(p.miseAJourDisponible(), p.fonctions().aide, std::move(gestes), bureau_.quitter);
}

std::string ControleurBarreMenus::ligneElement() const {
    assertOnMain();
    const PresentationMac& p = *presentation_;
    const bool visible = item_ && item_->isVisible();
    const QRect cadre = geometrieIcone().value_or(QRect(0, 0, 0, 0));
    const bool image = item_ && !item_->icon().isNull();
    return "élément de barre des menus : visible " + std::string(visible ? "true" : "false") + ", cadre " +
           texteRect(cadre) + ", signe " + std::string(rawValue(p.signe())) + ", image " + (image ? "true" : "false") +
           ", menu " + std::string(code(p.menuAffiche().cas()));
}

} // namespace kestrion
