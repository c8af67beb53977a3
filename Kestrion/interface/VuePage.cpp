/*
 * Builds a settings page as widgets, block by block, and later pushes new values into those same
 * widgets. Two parallel lists hold it together: courants_, the controls of the latest content, and
 * controles_, the widgets in the order they were built. Position alone links them, so listing and
 * building must walk the content in the same order. montrer picks between construire and
 * mettreAJour; user input runs the other way, from a widget through its reader to a closure in
 * courants_. LigneDiagnostic makes a whole row one target for mouse and keys.
 */
#include "Kestrion/interface/VuePage.h"

#include "Kestrion/interface/AccessibiliteFenetres.h"
#include "Kestrion/interface/BoutonReglage.h"
#include "Kestrion/interface/GroupeReglages.h"
#include "Kestrion/interface/IconeApp.h"
#include "Kestrion/interface/Polices.h"
#include "Kestrion/interface/SegmentMac.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrion {

namespace {
// Joins several lambdas into one visitor; the using-declaration makes all their call operators
// take part in one overload resolution.
template <class... F> struct Cas : F... { using F::operator()...; };
// Deduces the lambdas' types, which cannot be written out, from the braces.
template <class... F> Cas(F...) -> Cas<F...>;

QString q(const std::string& s) { return QString::fromStdString(s); }
} // namespace

// One control of the page in traversal order: the value it shows and the
// closure it calls, taken from the latest content.
struct VuePage::Poste {
    // The alternative held also tells the control's kind, which lets a reader refuse an entry of
    // another type.
    std::variant<ContenuPage::Interrupteur, ContenuPage::Menu, ContenuPage::Segment, ContenuPage::Bouton,
                 ContenuPage::Diagnostic>
        controle;
};

// Lists the controls in the order construire makes them. A group with a switch row, a separator, a
// row without accessory and a button row gives two entries: the switch at 0, the button at 1.
std::vector<VuePage::Poste> VuePage::postes(const ContenuPage& contenu) {
    std::vector<Poste> liste;
    auto groupe = [&](const ContenuPage::Groupe& g) {
        for (const auto& e : g.elements) {
            const auto* l = std::get_if<ContenuPage::Ligne>(&e);
            if (!l) continue;
            std::visit(Cas{
                           [](std::monostate) {},
                           [&](const auto& c) { liste.push_back(Poste{c}); },
                       },
                       l->accessoire);
        }
    };
    // Blocks without controls fall to the generic lambda at the end. A new block kind that holds a
    // control needs its own lambda here: otherwise its entry is left out, and each later control
    // reads the entry of the one after it.
    for (const auto& bloc : contenu.blocs) {
        std::visit(Cas{
                       [&](const ContenuPage::Groupe& g) { groupe(g); },
                       [&](const ContenuPage::Section& s) { groupe(s.groupe); },
                       [&](const ContenuPage::BoutonADroite& b) { liste.push_back(Poste{b.bouton}); },
                       [&](const ContenuPage::BoutonSeul& b) { liste.push_back(Poste{b.bouton}); },
                       [&](const ContenuPage::Diagnostic& d) { liste.push_back(Poste{d}); },
                       [](const auto&) {},
                   },
                   bloc);
    }
    return liste;
}

VuePage::VuePage(QWidget* parent)
    : QWidget(parent), racine_(new QVBoxLayout(this)), courants_(std::make_shared<std::vector<Poste>>()) {
    racine_->setContentsMargins(0, 0, 0, 0);
}

VuePage::~VuePage() = default;

void VuePage::montrer(const ContenuPage& contenu, bool nouvelle) {
    std::string forme = contenu.forme();
    // An in-place update pairs entries and widgets by position, so the shape must differ whenever
    // the kind, number or order of controls does. The first call always builds, as there is no
    // body yet.
    if (corps_ && !nouvelle && forme == forme_) {
        mettreAJour(contenu);
        return;
    }
    forme_ = std::move(forme);
    construire(contenu);
}

void VuePage::construire(const ContenuPage& contenu) {
    ++constructions_;
    if (corps_) {
        // Hidden at once, the old body takes no more room in the layout; it is deleted later
        // because the control whose click led here may still be on the call stack.
        corps_->hide();
        corps_->deleteLater();
    }
    // These are plain pointers into the old body, so they must be dropped with it.
    controles_.clear();
    diagnostic_ = nullptr;
    *courants_ = postes(contenu);
    // Numbering restarts with the list just filled. The list comes before the widgets, so a
    // control that reads its value while being made finds the new entry.
    suivant_ = 0;

    corps_ = new QWidget(this);
    auto* pile = new QVBoxLayout(corps_);
    pile->setContentsMargins(0, 0, 0, 0);
    const bool centree = contenu.disposition == ContenuPage::Disposition::centree;
    pile->setSpacing(centree ? 12 : 20);
    if (centree) pile->setContentsMargins(0, 24, 0, 0);
    // The block's type picks the ajouter overload; a block kind without one does not compile.
    for (const auto& bloc : contenu.blocs) std::visit([&](const auto& b) { ajouter(*pile, b); }, bloc);
    // The stretch takes the spare height and keeps the blocks at the top.
    pile->addStretch(1);
    racine_->addWidget(corps_);
    corps_->show();
}

// Controls reach their closure through the shared list, so an in-place update
// changes what they call without touching them. The control takes the next
// position in traversal order.
template <class T> std::function<const T*()> VuePage::lecteur() {
    // The position is taken when the reader is made, not when it is called, so lecteur must run
    // exactly once per control. The reader gives null if the list is gone, is too short or holds
    // another kind at that position. The weak pointer matters at teardown: the list goes with the
    // page's members, before the base class deletes the child widgets.
    return [courants = std::weak_ptr<std::vector<Poste>>(courants_), i = suivant_++]() -> const T* {
        auto c = courants.lock();
        return c && i < c->size() ? std::get_if<T>(&(*c)[i].controle) : nullptr;
    };
}

QWidget* VuePage::bouton(const ContenuPage::Bouton& b) {
    // The label is set only here: mettreAJour leaves buttons alone, and only their closure follows
    // new content.
    auto* w = new BoutonReglage(q(b.libelle));
    connect(w, &QPushButton::clicked, this, [lire = lecteur<ContenuPage::Bouton>()] {
        if (auto* x = lire(); x && x->action) x->action();
    });
    controles_.push_back(w);
    return w;
}

QWidget* VuePage::menu(const ContenuPage::Menu& m) {
    auto* w = new MenuLocal(q(m.titre), m.libelles, m.choisi, [lire = lecteur<ContenuPage::Menu>()](std::size_t choix) {
        if (auto* x = lire(); x && x->choisir) x->choisir(choix);
    });
    controles_.push_back(w);
    return w;
}

QWidget* VuePage::segment(const ContenuPage::Segment& s) {
    std::vector<SegmentMac::Option<int>> options;
    // An option's value is its position among the labels: three labels give 0, 1 and 2, and that
    // number goes back to choisir.
    for (std::size_t n = 0; n < s.libelles.size(); ++n) options.push_back({static_cast<int>(n), q(s.libelles[n])});
    // One reader is copied into both closures; a second call to lecteur would use up another
    // position and shift the controls that follow.
    auto lire = lecteur<ContenuPage::Segment>();
    SegmentMac::Liaison<int> liaison{[lire] {
                                         if (auto* x = lire(); x && x->choisi) return static_cast<int>(*x->choisi);
                                         // No option has the value -1, so a missing entry or an
                                         // absent choice matches none of them.
                                         return -1;
                                     },
                                     [lire](int choix) {
                                         if (auto* x = lire(); x && x->choisir)
                                             x->choisir(static_cast<std::size_t>(choix));
                                     }};
    auto* w = new SegmentMac(options, liaison, SegmentMac::Matiere::verre, SegmentMac::Taille::reglages);
    w->setFixedWidth(s.largeur);
    controles_.push_back(w);
    return w;
}

QWidget* VuePage::accessoire(const ContenuPage::Accessoire& a) {
    return std::visit(Cas{
                          [](std::monostate) -> QWidget* { return nullptr; },
                          [](const ContenuPage::Interrupteur&) -> QWidget* { return nullptr; }, // made by its row
                          [&](const ContenuPage::Menu& m) { return menu(m); },
                          [&](const ContenuPage::Segment& s) { return segment(s); },
                          [&](const ContenuPage::Bouton& b) { return bouton(b); },
                      },
                      a);
}

QWidget* VuePage::ligne(const ContenuPage::Ligne& l) {
    std::optional<QString> sous;
    if (l.sousTitre) sous = q(*l.sousTitre);
    // A switch is handled before the other accessories because the whole row is its control, and
    // the row is what controles_ records. Other accessories are recorded by the function that
    // makes them.
    const auto* inter = std::get_if<ContenuPage::Interrupteur>(&l.accessoire);
    if (!inter) return new LigneReglage(q(l.titre), sous, accessoire(l.accessoire));
    auto* w = new LigneInterrupteur(q(l.titre), sous, inter->allume,
                                    [lire = lecteur<ContenuPage::Interrupteur>()](bool oui) {
                                        if (auto* x = lire(); x && x->ecrire) x->ecrire(oui);
                                    });
    controles_.push_back(w);
    return w;
}

GroupeReglages* VuePage::groupe(const ContenuPage::Groupe& g) {
    auto* w = new GroupeReglages;
    // Separators and rows without an accessory take no position, just as postes skips them.
    for (const auto& e : g.elements) {
        if (const auto* l = std::get_if<ContenuPage::Ligne>(&e)) w->ajouter(ligne(*l));
        else w->ajouter(new Filet);
    }
    return w;
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Groupe& g) { pile.addWidget(groupe(g)); }

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Section& s) {
    auto* section = new QWidget;
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(new TitreSection(q(s.titre)));
    v->addWidget(groupe(s.groupe));
    pile.addWidget(section);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Phrase& p) {
    pile.addWidget(new PhraseReglages(q(p.texte)));
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::BoutonADroite& b) {
    auto* rangee = new QHBoxLayout;
    rangee->addStretch(1);
    rangee->addWidget(bouton(b.bouton));
    pile.addLayout(rangee);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Icone& c) {
    auto* icone = new IconeApp(c.cote);
    icone->setFixedSize(c.cote, c.cote);
    pile.addWidget(icone, 0, Qt::AlignHCenter);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::TexteSecondaire& t) {
    pile.addWidget(new TexteTeinte(q(t.texte), policeCorps(), couleurTexteSecondaire), 0, Qt::AlignHCenter);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Diagnostic& d) {
    // Kept apart from controles_ as well, so that ligneDiagnostic can hand it out; construire
    // resets it to null for pages without this row.
    diagnostic_ = new LigneDiagnostic(q(d.valeur));
    connect(diagnostic_, &LigneDiagnostic::clique, this, [lire = lecteur<ContenuPage::Diagnostic>()] {
        if (auto* x = lire(); x && x->copier) x->copier();
    });
    controles_.push_back(diagnostic_);
    // This adds to the column's own spacing: below another block on a centred page the gap is 12 +
    // 8 = 20.
    pile.addSpacing(8);
    pile.addWidget(diagnostic_);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::BoutonSeul& b) {
    pile.addSpacing(b.margeHaut);
    pile.addWidget(bouton(b.bouton), 0, Qt::AlignHCenter);
}

void VuePage::ajouter(QVBoxLayout& pile, const ContenuPage::Legende& l) {
    pile.addWidget(new TexteTeinte(q(l.texte), policeLegende(), couleurTexteSecondaire), 0, Qt::AlignHCenter);
}

void VuePage::mettreAJour(const ContenuPage& contenu) {
    *courants_ = postes(contenu);
    // The shared list was refilled in place, so the closures already see the new content; what
    // remains is to refresh what the widgets display. Stopping at the shorter list keeps both
    // indexes in range, and a widget of another class fails its cast and is skipped.
    for (std::size_t i = 0; i < courants_->size() && i < controles_.size(); ++i) {
        QWidget* w = controles_[i];
        std::visit(Cas{
                       [&](const ContenuPage::Interrupteur& x) {
                           if (auto* l = qobject_cast<LigneInterrupteur*>(w)) l->afficher(x.allume);
                       },
                       [&](const ContenuPage::Menu& x) {
                           if (auto* m = qobject_cast<MenuLocal*>(w)) m->afficher(x.choisi);
                       },
                       [&](const ContenuPage::Segment&) {
                           // A segment gets no value here: it reads its choice through its reader,
                           // which is why the list has to be replaced first.
                           if (auto* s = qobject_cast<SegmentMac*>(w)) s->actualiser();
                       },
                       [](const ContenuPage::Bouton&) {},
                       [&](const ContenuPage::Diagnostic& x) {
                           if (auto* d = qobject_cast<LigneDiagnostic*>(w)) d->afficher(q(x.valeur));
                       },
                   },
                   (*courants_)[i].controle);
    }
}

LigneDiagnostic::LigneDiagnostic(const QString& valeur, QWidget* parent) : QWidget(parent), valeur_(valeur) {
    auto* groupe = new GroupeReglages(this);
    texte_ = new TexteTeinte(valeur, policeCorps(), couleurTexteSecondaire);
    texte_->setWordWrap(false);
    groupe->ajouter(new LigneReglage(QStringLiteral("Diagnostics ID"), std::nullopt, texte_));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(groupe);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the row, while a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    installerAccessibiliteFenetres();
    setAccessibleName(QStringLiteral("Diagnostics ID, ") + valeur);
}

void LigneDiagnostic::afficher(const QString& valeur) {
    // An unchanged value stops here, so a refresh of the page does not touch the text or the
    // accessible name.
    if (valeur == valeur_) return;
    valeur_ = valeur;
    texte_->setText(valeur);
    annoncer(valeur);
}

// Changes the accessible name alone; the text on screen and valeur_ stay as they are.
void LigneDiagnostic::annoncer(const QString& texte) {
    // setAccessibleName sends the name-change event when the name differs.
    setAccessibleName(QStringLiteral("Diagnostics ID, ") + texte);
}

void LigneDiagnostic::mouseReleaseEvent(QMouseEvent* event) {
    // The release decides: letting go outside the row gives no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clique();
}

void LigneDiagnostic::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        emit clique();
        return;
    }
    // Other keys go to the base class, so they can travel on to a parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace kestrion
