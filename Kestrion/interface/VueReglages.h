#pragma once

#include "Kestrion/app/Observation.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/interface/CopieDiagnostic.h"
#include "Kestrion/app/QtMainExecutor.h"
#include "Kestrion/interface/FeuilleDisposition.h"
#include "Kestrion/interface/PageReglages.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QListWidget;

namespace kestrion {

class FeuilleDisposition;
class TexteTeinte;
class VuePage;

// The settings window's content: the sidebar of the pages the switches and
// lists allow, and the chosen page under its title row. It follows the models
// by itself; the selection is its own and survives a page leaving the list.
class VueReglages final : public QWidget {
    Q_OBJECT
public:
    VueReglages(std::shared_ptr<PresentationMac> presentation, std::shared_ptr<CopieDiagnostic> copie,
                PageReglages premiere, MainExecutor* main = nullptr);
    ~VueReglages() override;

    // Starts again on a page, with the sheet closed.
    void montrer(const PageReglages& page);

    // What the person sees and does, for tests.
    std::vector<PageReglages> pagesListees() const { return pages_; }
    PageReglages pageAffichee() const { return courante_; }
    std::optional<PageReglages> ligneSurlignee() const;
    void choisir(PageReglages page);
    VuePage* page() const { return page_; }
    TexteTeinte* titre() const { return titre_; }
    QListWidget* barreLaterale() const { return barre_; }
    FeuilleDisposition* feuille() const { return feuille_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void appliquer();
    void montrerBarre(const std::vector<PageReglages>& pages, bool surlignee);
    void peindreIcones();
    void ouvrirFeuille();
    void fermerFeuille();

    std::shared_ptr<PresentationMac> presentation_;
    // Owned by the window's controller, which may go first.
    std::weak_ptr<CopieDiagnostic> copie_;
    QtMainExecutor executeurQt_;
    MainExecutor& main_;
    std::optional<PageReglages> selection_;
    bool disposer_ = false;
    std::vector<PageReglages> pages_;
    PageReglages courante_ = PageReglages::general;
    std::optional<PageReglages> pageConstruite_;
    QListWidget* barre_;
    TexteTeinte* titre_;
    VuePage* page_;
    QPointer<FeuilleDisposition> feuille_;
    bool enMiseAJour_ = false;
    std::unique_ptr<ObservationLoop> suivi_;
};

} // namespace kestrion
