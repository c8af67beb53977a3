#pragma once
// The tray icon and its panel: the icon shows the sign; activating it opens or closes
// the panel under it. The panel closes on Escape, on a click elsewhere in the program
// and when another window takes the focus, and reports its opening and closing.
#include "Kestrion/app/Signe.h"
#include "Kestrion/desktop/TrayDesktop.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;

namespace kestrion {

class LineLog;
class MainExecutor;
class Matiere;
class ObservationLoop;
class PanneauMenu;
class PresentationMac;
class VueMenu;

class ControleurBarreMenus final : public QObject {
    Q_OBJECT
public:
    using Horloge = std::function<std::chrono::steady_clock::time_point()>;

    // What the controller asks of the desktop; bureauReel() makes them over the
    // desktop the program was composed with.
    struct Bureau {
        std::function<bool()> zoneDisponible;                          // a tray host runs
        std::function<bool()> compositeur;                             // translucent windows show as such
        std::function<QColor(std::optional<QRect> icone)> couleurZone; // the tray's text colour
        Horloge maintenant;
        std::function<void(const std::string&)> journal;        // the engine log
        std::function<void(const std::string&)> journalSysteme; // the system log, category "interface"
        std::function<void(int ms, std::function<void()>)> differer;
        std::function<void()> quitter;
        std::function<void(const std::string&)> ouvrirAdresse;
        std::function<QPoint()> pointeur;
        std::function<void(QWidget&)> horsBarreDesTaches;            // the panel is no task, from before it is mapped
        std::function<void(QWidget&, QMargins, QSize)> corpsVisible; // the body in its shadow's margin
    };
    // The desktop the program was composed with; `journal` is the program's log.
    static Bureau bureauReel(const TrayDesktop& bureau, LineLog& journal);

    ControleurBarreMenus(std::shared_ptr<PresentationMac> presentation, MainExecutor& main,
                         std::function<void()> ouvrirReglages, Bureau bureau);
    ~ControleurBarreMenus() override;

    void installer();
    void basculer();
    void ouvrir();
    void fermer();
    // Sizes and places the panel under the icon; the frame it got.
    QRect placer();
    void replacerPanneau();
    std::unique_ptr<QMenu> fabriquerMenuPlus();

    bool ouvert() const { return ouvert_; }
    bool sansZone() const { return sansZone_; }
    PanneauMenu* panneau() const { return panneau_; }
    VueMenu* vue() const { return vue_; }
    QSystemTrayIcon* item() const { return item_.get(); }
    // Where the icon is; none when the tray does not say.
    std::optional<QRect> geometrieIcone() const;
    // The status line's text.
    std::string ligneElement() const;
    // Without a tray at start: checked again every second until one comes.
    void verifierZone() {
        if (bureau_.zoneDisponible && bureau_.zoneDisponible()) zoneApparue();
    }

protected:
    bool eventFilter(QObject* objet, QEvent* evenement) override;

private:
    void fabriquerPanneau();
    void installerItem();
    void zoneApparue();
    void montrerSigne(Signe signe);
    void suivrePresentation();
    void perteDuFocus();
    // The vertical scroll bar on or off; the width it takes beside the content.
    int montrerBarre(bool oui);

    std::shared_ptr<PresentationMac> presentation_;
    MainExecutor& main_;
    std::function<void()> ouvrirReglages_;
    Bureau bureau_;
    std::unique_ptr<QSystemTrayIcon> item_;
    PanneauMenu* panneau_ = nullptr;
    Matiere* matiere_ = nullptr;
    QScrollArea* defilement_ = nullptr;
    VueMenu* vue_ = nullptr;
    std::unique_ptr<ObservationLoop> suivi_;
    bool ouvert_ = false;
    bool sansZone_ = false;
    bool filtreInstalle_ = false;
    QTimer* attenteZone_ = nullptr;
    QPoint pointeurAuClic_;
    std::optional<std::chrono::steady_clock::time_point> fermeParFocus_;
};

} // namespace kestrion
