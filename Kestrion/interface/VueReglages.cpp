/*
 * Fills the settings window from the presentation model and follows its changes. The work is done
 * in appliquer(), which the ObservationLoop held in suivi_ runs: it finds the visible pages,
 * brings the sidebar in line, then builds the current page's content and hands it to the page
 * widget. A row picked in the sidebar comes back through choisir(), which stores the wish in
 * selection_ and starts a new loop. The flag enMiseAJour_ tells rows moved by code from rows moved
 * by the person. The sheet opened from one of the pages is kept apart, with its own flag.
 */
#include "Kestrion/interface/VueReglages.h"

#include "Kestrion/interface/AlerteOubli.h"
#include "Kestrion/interface/FeuilleDisposition.h"
#include "Kestrion/interface/PageAPropos.h"
#include "Kestrion/interface/PageAffichage.h"
#include "Kestrion/interface/PageCommeEcran.h"
#include "Kestrion/interface/PageConnexion.h"
#include "Kestrion/interface/PageGeneral.h"
#include "Kestrion/interface/PageSansEcran.h"
#include "Kestrion/interface/PageSon.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/Symboles.h"
#include "Kestrion/interface/TexteTeinte.h"
#include "Kestrion/interface/VuePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kestrion {

namespace {
constexpr int largeurBarre = 240;
constexpr int largeurPage = 440;
constexpr int marge = 20;

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The sidebar's background, a shade off the window's.
class FondBarre final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), couleurFondGroupe.couleur(*this));
        // One pixel column at the right edge separates the sidebar from the page.
        p.fillRect(QRect(width() - 1, 0, 1, height()), couleurFilet.couleur(*this));
    }
};
// A sidebar row: the symbol and the title, on a rounded highlight when chosen.
class RangeeBarre final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool choisie = option.state & QStyle::State_Selected;
        // One pixel is left free above and below, so that neighbouring highlights do not touch.
        const QRectF cadre = QRectF(option.rect).adjusted(0, 1, 0, -1);
        if (choisie) {
            QPainterPath forme;
            forme.addRoundedRect(cadre, 6, 6);
            // The row stays marked while the window is in the background.
            p->fillPath(forme, option.palette.color(QPalette::Active, QPalette::Highlight));
        }
        const QIcon icone = index.data(Qt::DecorationRole).value<QIcon>();
        // For a row 28 high starting at 0, center().y() is 13, so the symbol covers 4 to 21.
        const QRect zoneIcone(option.rect.left() + 8, option.rect.center().y() - 9, 18, 18);
        icone.paint(p, zoneIcone, Qt::AlignCenter, choisie ? QIcon::Selected : QIcon::Normal);
        p->setFont(option.font);
        // The text takes the same Active group as the highlight, so the two stay a matching pair
        // in a background window.
        p->setPen(choisie ? option.palette.color(QPalette::Active, QPalette::HighlightedText)
                          : couleurTexte.couleur(apparenceDe(option.palette)));
        // The text starts 33 pixels from the row's left edge (8 before the symbol, 17 to its last
        // pixel, 8 more); taking 42 off the width leaves 9 free on the right.
        p->drawText(QRect(zoneIcone.right() + 8, option.rect.top(), option.rect.width() - 42, option.rect.height()),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 28};
    }
};
} // namespace

// The widgets are built first and the loop last, because appliquer() uses barre_, titre_ and
// page_. A null main selects the view's own Qt executor; one passed in is kept by reference and
// must outlive the view. A null copie is accepted.
VueReglages::VueReglages(std::shared_ptr<PresentationMac> presentation, std::shared_ptr<CopieDiagnostic> copie,
                         PageReglages premiere, MainExecutor* main)
    : presentation_(std::move(presentation)), copie_(copie), executeurQt_(this), main_(main ? *main : executeurQt_),
      selection_(premiere) {
    setFixedSize(largeurBarre + largeurPage + 2 * marge, 560);
    auto* ligne = new QHBoxLayout(this);
    ligne->setContentsMargins(0, 0, 0, 0);
    ligne->setSpacing(0);

    auto* fond = new FondBarre;
    fond->setFixedWidth(largeurBarre);
    auto* colonneBarre = new QVBoxLayout(fond);
    colonneBarre->setContentsMargins(10, 10, 10, 10);
    barre_ = new QListWidget;
    barre_->setFrameShape(QFrame::NoFrame);
    // List and viewport both stay unpainted, so the colour of FondBarre shows through.
    barre_->setAttribute(Qt::WA_TranslucentBackground);
    barre_->viewport()->setAutoFillBackground(false);
    barre_->setIconSize(QSize(18, 18));
    barre_->setFont(policeCorps());
    barre_->setAccessibleName(QStringLiteral("Sidebar"));
    barre_->setSpacing(1);
    barre_->setItemDelegate(new RangeeBarre(barre_));
    barre_->setFocusPolicy(Qt::StrongFocus);
    colonneBarre->addWidget(barre_);
    ligne->addWidget(fond);

    auto* detail = new QWidget;
    auto* colonne = new QVBoxLayout(detail);
    colonne->setContentsMargins(0, 0, 0, 0);
    colonne->setSpacing(0);
    titre_ = new TexteTeinte(TexteTeinte::EnTete{}, QString(), policeCorpsGras(), couleurTexte);
    titre_->setFixedHeight(52);
    titre_->setContentsMargins(18, 0, 0, 0);
    titre_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    colonne->addWidget(titre_);
    page_ = new VuePage;
    page_->setFixedWidth(largeurPage);
    auto* cadre = new QHBoxLayout;
    cadre->setContentsMargins(marge, marge, marge, marge);
    cadre->addWidget(page_, 0, Qt::AlignTop | Qt::AlignLeft);
    colonne->addLayout(cadre, 1);
    ligne->addWidget(detail, 1);

    connect(barre_, &QListWidget::currentRowChanged, this, [this](int rangee) {
        // Row -1 means that no row is current, as after clear(), and asks for no page.
        if (enMiseAJour_ || rangee < 0 || rangee >= static_cast<int>(pages_.size())) return;
        choisir(pages_[static_cast<std::size_t>(rangee)]);
    });

    if (copie)
        copie->changerAnnonce([this](const std::string& texte) {
            // The announcement is dropped when the page on show has no diagnostic line.
            if (auto* d = page_->ligneDiagnostic()) d->annoncer(q(texte));
        });
    suivi_ = std::make_unique<ObservationLoop>(main_, [this] { appliquer(); });
}

// The loop stops before anything else is torn down. The announcement callback holds a bare this,
// so it must be taken out of a CopieDiagnostic that lives on after the view.
VueReglages::~VueReglages() {
    suivi_.reset();
    if (auto copie = copie_.lock()) copie->changerAnnonce(nullptr);
}

// selection_ is a plain member that the loop does not observe, so a new loop is started to apply
// it. It must be set before that, since appliquer() reads it.
void VueReglages::montrer(const PageReglages& page) {
    selection_ = page;
    fermerFeuille();
    suivi_ = std::make_unique<ObservationLoop>(main_, [this] { appliquer(); });
}

// Unlike montrer(), this leaves an open sheet alone.
void VueReglages::choisir(PageReglages page) {
    selection_ = page;
    suivi_ = std::make_unique<ObservationLoop>(main_, [this] { appliquer(); });
}

// Answers from the list widget itself, not from courante_, so it is empty when a page is shown
// without a row of its own.
std::optional<PageReglages> VueReglages::ligneSurlignee() const {
    const auto choisies = barre_->selectedItems();
    if (choisies.isEmpty()) return std::nullopt;
    const int rangee = barre_->row(choisies.front());
    if (rangee < 0 || rangee >= static_cast<int>(pages_.size())) return std::nullopt;
    return pages_[static_cast<std::size_t>(rangee)];
}

void VueReglages::appliquer() {
    // Every read here is tracked: the switches, whether each list is empty, and
    // what the current page reads.
    const Fonctions fonctions = presentation_->fonctions();
    ReglagesPresentation& reglages = presentation_->reglages();
    // Both lists are read into locals on every pass, so neither read can be skipped by the result
    // of the other.
    const bool connus = !reglages.appareilsConnus().empty();
    const bool jumeles = !reglages.jumelesWiFi().empty();
    const auto pages = visibles(fonctions, connus, jumeles);
    // selection_ is left as it was; only courante_ takes the page found here.
    const PageCourante courante = pageCourante(pages, selection_);
    // Must come before the row is set: it refreshes pages_ and the rows that the index below
    // refers to.
    montrerBarre(pages, courante.surlignee);
    courante_ = courante.page;
    if (courante.surlignee) {
        // montrerBarre() has lowered the flag again. Without it, setCurrentRow() would reach
        // choisir(), which replaces suivi_ while its own callback is still running. The index
        // needs courante_ to be in pages_ whenever surlignee is true.
        enMiseAJour_ = true;
        barre_->setCurrentRow(static_cast<int>(std::find(pages_.begin(), pages_.end(), courante_) - pages_.begin()));
        enMiseAJour_ = false;
    }
    // The namespace is spelled out because the member titre() hides the free function.
    titre_->setText(q(kestrion::titre(courante_)));

    const auto partages = presentation_->reglagesPartages();
    const ActionsMac actions = presentation_->actions();
    ContenuPage contenu;
    switch (courante_) {
    case PageReglages::general: contenu = PageGeneral{partages, fonctions, actions}.contenu(); break;
    case PageReglages::display: contenu = PageAffichage{partages, fonctions}.contenu(); break;
    case PageReglages::connexion:
        contenu = PageConnexion{partages, fonctions, actions, &confirmerOubli}.contenu();
        break;
    case PageReglages::son: contenu = PageSon{partages}.contenu(); break;
    case PageReglages::sansEcran: contenu = PageSansEcran{partages}.contenu(); break;
    case PageReglages::commeEcran: {
        // The page content can keep this callback, so it holds a QPointer, which turns null once
        // the view is destroyed.
        QPointer<VueReglages> soi(this);
        contenu = PageCommeEcran{
            partages, fonctions, [soi] {
                if (soi) soi->ouvrirFeuille();
            }}.contenu();
        break;
    }
    case PageReglages::aPropos: {
        // Only the weak pointer is captured, not the view; once the CopieDiagnostic is gone, the
        // action does nothing.
        contenu = PageAPropos{
            partages, fonctions.rapport, actions, [copie = copie_](const IdentifiantDiagnostic& id) {
                if (auto c = copie.lock()) c->copier(id);
            }}.contenu();
        break;
    }
    }
    // A new page is always built afresh, even when its shape happens to match.
    const bool nouvelle = pageConstruite_ != courante_;
    // Stored after the comparison. pageConstruite_ starts empty, so the first pass counts as new;
    // going from general to son gives true, and a second pass on son gives false.
    pageConstruite_ = courante_;
    page_->montrer(contenu, nouvelle);
}

void VueReglages::montrerBarre(const std::vector<PageReglages>& pages, bool surlignee) {
    enMiseAJour_ = true;
    // With an unchanged list the rows stay in place, and the selection and scroll position with
    // them.
    if (pages != pages_) {
        pages_ = pages;
        barre_->clear();
        for (PageReglages page : pages_) {
            auto* item = new QListWidgetItem(q(kestrion::titre(page)));
            // The base sizeHint() returns this value, so the delegate answers 0 x 28 and a long
            // title does not widen the list.
            item->setSizeHint(QSize(0, 28));
            barre_->addItem(item);
        }
        peindreIcones();
    }
    if (!surlignee) {
        // Both calls are needed: the delegate and ligneSurlignee() go by the selection, not by the
        // current row.
        barre_->setCurrentRow(-1);
        barre_->clearSelection();
    }
    enMiseAJour_ = false;
}

// The colours are baked into the pixmaps, so this runs again after each rebuild of the rows and
// each palette change.
void VueReglages::peindreIcones() {
    // The platform's accent: Qt 6.4 has no accent role, the highlight colour stands for it.
    const QColor teinte = palette().color(QPalette::Highlight);
    // On the highlighted row the symbol takes the row's text colour, as its title does.
    const QColor surSelection = palette().color(QPalette::HighlightedText);
    const qreal echelle = devicePixelRatioF();
    auto peindre = [&](const QString& nom, const QColor& couleur) {
        // At a ratio of 2 the pixmap has 36 x 36 pixels, while the drawing below still counts in
        // 18 x 18.
        QPixmap image(QSize(18, 18) * echelle);
        image.setDevicePixelRatio(echelle);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        Symboles::dessiner(p, nom, QRectF(0, 0, 18, 18), 13, couleur);
        return image;
    };
    for (int i = 0; i < barre_->count() && i < static_cast<int>(pages_.size()); ++i) {
        const QString nom = q(symbole(pages_[static_cast<std::size_t>(i)]));
        QIcon icone;
        icone.addPixmap(peindre(nom, teinte), QIcon::Normal);
        icone.addPixmap(peindre(nom, surSelection), QIcon::Selected);
        barre_->item(i)->setIcon(icone);
    }
}

void VueReglages::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) peindreIcones();
}

// disposer_ stays true while the sheet is up, which makes a second request do nothing;
// fermerFeuille() is what clears it.
void VueReglages::ouvrirFeuille() {
    if (disposer_) return;
    disposer_ = true;
    std::optional<QString> autre;
    // The name is read once, at opening; without one, autre stays empty.
    if (const auto& nom = presentation_->reglages().autreMac()) autre = QString::fromStdString(*nom);
    QPointer<VueReglages> soi(this);
    feuille_ = new FeuilleDisposition(
        autre,
        [soi] {
            if (soi) soi->fermerFeuille();
        },
        this);
    // The sheet deletes itself after closing, and feuille_, a QPointer, then becomes null by
    // itself.
    feuille_->setAttribute(Qt::WA_DeleteOnClose);
    feuille_->open();
}

void VueReglages::fermerFeuille() {
    if (!disposer_) return;
    // Cleared before close(), so that a call coming back here from the closing sheet returns at
    // once.
    disposer_ = false;
    if (feuille_) feuille_->close();
}

} // namespace kestrion
