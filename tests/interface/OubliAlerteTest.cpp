// The forget alert: its texts, its buttons, and what each way out calls.
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/AlerteOubli.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace kestrion {
namespace {

// Checks the forget alert at two levels: first the message box that alerteOubli builds, inspected
// without being shown, then confirmerOubli run for real with the test answering in the user's
// place. A callback that collects devices tells whether an answer forgot the device.
// confirmerOubli has two paths: with an active window it returns before the answer, so the test
// acts after the call; without one it blocks, so the answer must be queued before the call.
// alerteOuverte finds the box among the top-level widgets in both cases.
TEST(AlerteOubliTest, TextsButtonsRolesAndDefault) {
    test::applicationFenetres();
    struct Cas {
        std::string nom, message;
    };
    for (const Cas& cas : std::vector<Cas>{{"Atelier", "Forget Atelier?"},
                                           {"Salon?", "Forget Salon??"},
                                           {"<b>iPad</b> &amp;", "Forget <b>iPad</b> &amp;?"}}) {
        auto alerte = alerteOubli(cas.nom);
        EXPECT_EQ(alerte->text().toStdString(), cas.message);
        EXPECT_EQ(alerte->textFormat(), Qt::PlainText);
        EXPECT_EQ(alerte->informativeText().toStdString(), "To use it on Wi\u2011Fi again, plug in the cable.");
        const auto boutons = alerte->buttons();
        ASSERT_EQ(boutons.size(), 2);
        auto* oublier = alerte->defaultButton();
        ASSERT_TRUE(oublier);
        EXPECT_EQ(oublier->text(), QStringLiteral("Forget"));
        EXPECT_EQ(alerte->buttonRole(oublier), QMessageBox::AcceptRole);
        ASSERT_TRUE(alerte->escapeButton());
        EXPECT_EQ(alerte->escapeButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(alerte->buttonRole(alerte->escapeButton()), QMessageBox::RejectRole);
    }
}

// The alert that confirmerOubli opened, once it is shown.
QMessageBox* alerteOuverte() {
    // isVisible skips a box that has been answered but not yet destroyed, so a null result means
    // that no alert is on screen.
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) return m;
    return nullptr;
}

void echap(QWidget* w) {
    QKeyEvent appui(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &appui);
}

TEST(AlerteOubliTest, OnTheActiveWindowItIsWindowModalAndOnlyForgetForgets) {
    test::applicationFenetres();
    QWidget fenetre;
    fenetre.setWindowTitle(QStringLiteral("Kestrion"));
    fenetre.show();
    const AppareilPresente salon{"id-2", "Salon?", TypeAppareil::ipad};
    std::vector<AppareilPresente> oublies;
    auto alors = [&](const AppareilPresente& a) { oublies.push_back(a); };

    struct Sortie {
        const char* nom;
        std::function<void(QMessageBox*)> faire;
        // A running total, not a difference: oublies is not cleared between rows, so Forget has to
        // come last for the emptiness check made before each answer to hold.
        std::size_t oubliesApres;
    };
    const std::vector<Sortie> sorties{
        {"Cancel", [](QMessageBox* m) { m->escapeButton()->click(); }, 0},
        {"Escape", [](QMessageBox* m) { echap(m); }, 0},
        {"Forget", [](QMessageBox* m) { m->defaultButton()->click(); }, 1},
    };
    for (const auto& sortie : sorties) {
        // Set again on each pass, since the alert just closed may have taken the activation, and
        // the path confirmerOubli takes depends on the active window.
        QApplication::setActiveWindow(&fenetre);
        ASSERT_EQ(QApplication::activeWindow(), &fenetre);
        confirmerOubli(salon, alors); // returns at once
        QApplication::processEvents();
        QMessageBox* m = alerteOuverte();
        ASSERT_TRUE(m) << sortie.nom;
        EXPECT_EQ(m->windowModality(), Qt::WindowModal);
        EXPECT_EQ(m->parentWidget(), &fenetre);
        EXPECT_TRUE(oublies.empty());
        sortie.faire(m);
        QApplication::processEvents();
        EXPECT_EQ(oublies.size(), sortie.oubliesApres) << sortie.nom;
        EXPECT_FALSE(alerteOuverte()) << sortie.nom;
    }
    ASSERT_EQ(oublies.size(), 1u);
    EXPECT_EQ(oublies[0], salon);
}

TEST(AlerteOubliTest, WithoutAnActiveWindowItIsApplicationModal) {
    test::applicationFenetres();
    QApplication::setActiveWindow(nullptr);
    const AppareilPresente atelier{"id-1", "Atelier", TypeAppareil::ipad};
    std::vector<AppareilPresente> oublies;
    // Starts as NonModal so that the check below fails if the timer never found an alert.
    Qt::WindowModality modalite = Qt::NonModal;
    // The modal loop runs until the alert is answered: answer it from inside.
    QTimer::singleShot(0, [&] {
        if (auto* m = alerteOuverte()) {
            modalite = m->windowModality();
            m->defaultButton()->click();
        }
    });
    confirmerOubli(atelier, [&](const AppareilPresente& a) { oublies.push_back(a); });
    EXPECT_EQ(modalite, Qt::ApplicationModal);
    ASSERT_EQ(oublies.size(), 1u);
    EXPECT_EQ(oublies[0], atelier);

    // Queued ahead of the call, like the first answer. The count staying at 1 shows that Escape
    // adds nothing to the earlier Forget.
    QTimer::singleShot(0, [&] {
        if (auto* m = alerteOuverte()) echap(m);
    });
    confirmerOubli(atelier, [&](const AppareilPresente& a) { oublies.push_back(a); });
    EXPECT_EQ(oublies.size(), 1u);
}

} // namespace
} // namespace kestrion
