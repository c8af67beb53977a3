/*
 * Shows the updater's progress in one reusable dialog and carries the person's answer back. Each
 * show call first sets or drops the pending reply, then builds the content for its stage and hands
 * it to remplir, which rewrites the labels, replaces the buttons and brings the window forward. A
 * click, or closing the window, ends in repondre, which hides the dialog and calls the reply if
 * one is waiting. Only a found update has a reply; at the other stages the buttons just hide the
 * window.
 */
#include "Kestrion/interface/updates/FenetreMiseAJour.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrion {

using Bouton = ContenuFenetreMiseAJour::Bouton;

FenetreMiseAJour::FenetreMiseAJour(QWidget* parent) : QDialog(parent) {
    setModal(false);
    setMinimumWidth(420);
    auto* colonne = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    QFont gras = message_->font();
    gras.setBold(true);
    message_->setFont(gras);
    message_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    notes_ = new QPlainTextEdit(this);
    notes_->setReadOnly(true);
    boutons_ = new QHBoxLayout();
    // This stretch stays at index 0 for the dialog's whole life and pushes the buttons to the end
    // of the row. The loops in remplir and bouton rely on it by starting at 1.
    boutons_->addStretch(1);
    colonne->addWidget(message_);
    colonne->addWidget(detail_);
    colonne->addWidget(notes_, 1);
    colonne->addLayout(boutons_);
}

FenetreMiseAJour::~FenetreMiseAJour() = default;

std::shared_ptr<UpdateUserDriver> FenetreMiseAJour::creer() {
    return std::shared_ptr<FenetreMiseAJour>(new FenetreMiseAJour(), [](FenetreMiseAJour* fenetre) {
        if (QCoreApplication::instance()) delete fenetre;
    });
}

void FenetreMiseAJour::remplir(ContenuFenetreMiseAJour contenu) {
    contenu_ = std::move(contenu);
    setWindowTitle(QString::fromStdString(contenu_.titre));
    message_->setText(QString::fromStdString(contenu_.message));
    detail_->setText(QString::fromStdString(contenu_.detail));
    notes_->setVisible(contenu_.notes && !contenu_.notes->empty());
    notes_->setPlainText(QString::fromStdString(contenu_.notes.value_or("")));
    // Empties the row down to the stretch: with three buttons the count goes 4, 3, 2, 1. Buttons
    // leave the layout at once, so bouton() cannot find one whose deletion is still pending.
    while (boutons_->count() > 1) {
        QLayoutItem* item = boutons_->takeAt(1);
        // A button may be the one whose click brought us here: it goes once the click is over.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the button
        // it wraps.
        delete item;
    }
    for (const auto& b : contenu_.boutons) {
        auto* bouton = new QPushButton(this);
        // The text is set without mnemonics: a '&' stays a '&'.
        bouton->setText(QString::fromStdString(b.texte).replace('&', "&&"));
        bouton->setProperty("role", static_cast<int>(b.role));
        bouton->setDefault(b.parDefaut);
        const Bouton role = b.role;
        connect(bouton, &QPushButton::clicked, this, [this, role] { repondre(role); });
        boutons_->addWidget(bouton);
    }
    show();
    raise();
    activateWindow();
}

QPushButton* FenetreMiseAJour::bouton(Bouton role) const {
    for (int i = 1; i < boutons_->count(); ++i) {
        auto* b = qobject_cast<QPushButton*>(boutons_->itemAt(i)->widget());
        if (b && b->property("role").toInt() == static_cast<int>(role)) return b;
    }
    return nullptr;
}

void FenetreMiseAJour::repondre(Bouton role) {
    // The reply is taken out before it is called, so it runs at most once. Hiding also comes
    // first: a reply that directly shows the next stage stores its own state and leaves the window
    // visible.
    auto reponse = std::exchange(reponse_, nullptr);
    hide();
    if (!reponse) return;
    switch (role) {
    case Bouton::ignorer: reponse(UpdateChoice::skip); break;
    case Bouton::installer: reponse(UpdateChoice::install); break;
    case Bouton::plusTard:
    case Bouton::fermer: reponse(UpdateChoice::later); break;
    }
}

// Escape and the window's close button arrive here through QDialog, so a waiting reply gets
// "later" instead of being left unanswered.
void FenetreMiseAJour::reject() { repondre(Bouton::plusTard); }

void FenetreMiseAJour::showUpdateFound(const UpdateItem& item, const UserUpdateState& state,
                                       std::function<void(UpdateChoice)> reply) {
    // Stored before the window appears, so the first click already finds it. A reply still waiting
    // from an earlier call is replaced without being called.
    reponse_ = std::move(reply);
    remplir(ContenuFenetreMiseAJour::trouvee(item, state));
}

void FenetreMiseAJour::showDownloading(const UpdateItem& item) {
    // Drops an unanswered reply without calling it; "Hide" then only closes the window and cannot
    // answer an old question.
    reponse_ = nullptr;
    remplir(ContenuFenetreMiseAJour::telechargement(item));
}

void FenetreMiseAJour::showReadyToInstall(const UpdateItem& item) {
    reponse_ = nullptr;
    remplir(ContenuFenetreMiseAJour::prete(item));
}

void FenetreMiseAJour::showUpToDate(const std::string& currentVersion) {
    reponse_ = nullptr;
    remplir(ContenuFenetreMiseAJour::aJour(currentVersion));
}

void FenetreMiseAJour::showError(const UpdateError& error) {
    reponse_ = nullptr;
    remplir(ContenuFenetreMiseAJour::erreur(error));
}

} // namespace kestrion
