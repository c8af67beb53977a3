#pragma once

#include "Kestrion/interface/updates/ContenuFenetreMiseAJour.h"
#include "platform/update/UpdateUserDriver.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QHBoxLayout;
class QPushButton;

namespace kestrion {

// The updater's window: version, notes and the person's choice. One dialog,
// refilled at each stage; every text is plain text.
class FenetreMiseAJour final : public QDialog, public UpdateUserDriver {
    Q_OBJECT
public:
    explicit FenetreMiseAJour(QWidget* parent = nullptr);
    ~FenetreMiseAJour() override;

    // The window for MisesAJour::setFenetre(). Dropped after the application
    // object is gone (at process exit), it is left alone rather than deleted.
    static std::shared_ptr<UpdateUserDriver> creer();

    void showUpdateFound(const UpdateItem& item, const UserUpdateState& state,
                         std::function<void(UpdateChoice)> reply) override;
    void showDownloading(const UpdateItem& item) override;
    void showReadyToInstall(const UpdateItem& item) override;
    void showUpToDate(const std::string& currentVersion) override;
    void showError(const UpdateError& error) override;

    // What it shows now (for tests and accessibility).
    const ContenuFenetreMiseAJour& contenu() const { return contenu_; }
    QPushButton* bouton(ContenuFenetreMiseAJour::Bouton role) const;

protected:
    void reject() override; // closing the window is "later"

private:
    void remplir(ContenuFenetreMiseAJour contenu);
    void repondre(ContenuFenetreMiseAJour::Bouton role);

    ContenuFenetreMiseAJour contenu_;
    std::function<void(UpdateChoice)> reponse_;
    QLabel* message_;
    QLabel* detail_;
    QPlainTextEdit* notes_;
    QHBoxLayout* boutons_;
};

} // namespace kestrion
