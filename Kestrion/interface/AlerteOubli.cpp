/*
 * Asks whether to forget a screen and runs a callback on agreement. One builder makes the message
 * box for both paths: with an active window the box opens without blocking and reports through a
 * signal, otherwise exec() blocks until it closes.
 */
#include "Kestrion/interface/AlerteOubli.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kestrion {

std::string messageOubli(const std::string& nom) { return "Forget " + nom + "?"; }

std::unique_ptr<QMessageBox> alerteOubli(const std::string& nom, QWidget* parent) {
    auto alerte = std::make_unique<QMessageBox>(parent);
    alerte->setWindowTitle(QStringLiteral("Kestrion"));
    // A peer's name is never markup.
    alerte->setTextFormat(Qt::PlainText);
    alerte->setText(QString::fromStdString(messageOubli(nom)));
    alerte->setInformativeText(QString::fromUtf8(informationOubli));
    auto* oublier = alerte->addButton(QStringLiteral("Forget"), QMessageBox::AcceptRole);
    auto* annuler = alerte->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alerte->setDefaultButton(oublier);
    alerte->setEscapeButton(annuler);
    return alerte;
}

namespace {
// The builder makes Forget the default button, so comparing with the default identifies the
// choice; another default would change what counts as agreement. No clicked button gives false.
bool estOublier(QMessageBox& alerte) {
    auto* bouton = qobject_cast<QPushButton*>(alerte.clickedButton());
    return bouton && bouton == alerte.defaultButton();
}
} // namespace

void confirmerOubli(const AppareilPresente& appareil, std::function<void(const AppareilPresente&)> alors) {
    QWidget* active = QApplication::activeWindow();
    if (active) {
        QMessageBox* alerte = alerteOubli(appareil.nom, active).release();
        alerte->setWindowModality(Qt::WindowModal);
        alerte->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns before the answer, so screen and callback are captured by value. The
        // result code is ignored: with custom buttons the clicked button tells the choice.
        QObject::connect(alerte, &QMessageBox::finished, alerte, [alerte, appareil, alors](int) {
            if (estOublier(*alerte) && alors) alors(appareil);
        });
        alerte->open();
        return;
    }
    // The unique_ptr owns this box, which must outlive exec() to be asked for its clicked button;
    // delete-on-close is therefore not set.
    auto alerte = alerteOubli(appareil.nom);
    alerte->setWindowModality(Qt::ApplicationModal);
    alerte->exec();
    if (estOublier(*alerte) && alors) alors(appareil);
}

} // namespace kestrion
