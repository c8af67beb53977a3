// The settings blocks: row heights, the subtitle's presence, separators, wrapping
// sentences, pop-up menus and the group's colours in both appearances.
#include "interface/support/ApplicationQt.h"
#include "support/ApplicationFenetres.h"

#include "Kestrion/interface/GroupeReglages.h"

#include <gtest/gtest.h>

#include <QLayout>

namespace kestrion {
namespace {

// Row height depends on whether the optional holds a value, not on its text: the null QString()
// still makes a subtitle label and a 52-point row, and only std::nullopt gives the 44-point row
// without a label.
TEST(BlocsReglagesTest, RowHeightAndSubtitleByPresence) {
    test::applicationFenetres();
    struct Cas {
        std::optional<QString> sousTitre;
        int hauteurMin;
    };
    for (const Cas& cas : std::vector<Cas>{{std::nullopt, 44}, {QString(), 52}, {QStringLiteral("Yesterday"), 52}}) {
        GroupeReglages groupe;
        auto* ligne = new LigneReglage(QStringLiteral("Salon"), cas.sousTitre, nullptr);
        groupe.ajouter(ligne);
        groupe.setFixedWidth(440);
        essai::dessiner(groupe);
        EXPECT_GE(ligne->height(), cas.hauteurMin);
        EXPECT_EQ(ligne->minimumHeight(), cas.hauteurMin);
        EXPECT_EQ(ligne->sousTitre() != nullptr, cas.sousTitre.has_value());
        // The gap is checked only when there is text. QRect::bottom() is top + height - 1, hence
        // the extra 1: a title at top 8 with height 16 has bottom 23, so the subtitle starts at 23
        // + 1 + 2 = 26.
        if (ligne->sousTitre() && !cas.sousTitre->isEmpty()) {
            // The subtitle sits 2 points under the title.
            EXPECT_EQ(ligne->sousTitre()->geometry().top(), ligne->titre()->geometry().bottom() + 1 + 2);
        }
        EXPECT_EQ(ligne->titre()->geometry().left(), 12);
        EXPECT_TRUE(groupe.findChildren<Filet*>().isEmpty());
    }
}

TEST(BlocsReglagesTest, LongSentenceWrapsAndGrows) {
    test::applicationFenetres();
    QWidget colonne;
    auto* pile = new QVBoxLayout(&colonne);
    auto* courte = new PhraseReglages(QStringLiteral("Short."));
    auto* longue = new PhraseReglages(
        QString(QStringLiteral("Use this Mac as a screen for another Mac. ")).repeated(6));
    pile->addWidget(courte);
    pile->addWidget(longue);
    // The width is fixed before drawing because the height of a wrapped sentence depends on it;
    // without a limit the long one could stay on a single line.
    colonne.setFixedWidth(440);
    essai::dessiner(colonne);
    EXPECT_GT(longue->height(), 2 * courte->height());
    EXPECT_LE(longue->width(), 440);
}

TEST(BlocsReglagesTest, PopUpWritesTheChosenValueAndShowsIt) {
    test::applicationFenetres();
    std::vector<std::size_t> ecrits;
    MenuLocal menu(QStringLiteral("Atelier"), {"More space", "Default", "Larger"}, 1,
                   [&](std::size_t i) { ecrits.push_back(i); });
    EXPECT_EQ(menu.accessibleName(), QStringLiteral("Atelier"));
    EXPECT_EQ(menu.currentText(), QStringLiteral("Default"));
    // Emitting the signal by hand runs the write callback but does not move the combo box's
    // current index. The menu shows "Larger" only after afficher(2), just as when the value
    // returns from a model.
    menu.activated(2); // the person picks "Larger"
    EXPECT_EQ(ecrits, (std::vector<std::size_t>{2}));
    menu.afficher(2); // the binding's value comes back
    EXPECT_EQ(menu.currentText(), QStringLiteral("Larger"));
    menu.afficher(std::nullopt);
    EXPECT_EQ(menu.currentIndex(), -1);
    EXPECT_EQ(ecrits.size(), 1u); // showing a value writes nothing
}

TEST(BlocsReglagesTest, GroupAndSeparatorColoursFollowTheAppearance) {
    test::applicationFenetres();
    for (Apparence a : {Apparence::claire, Apparence::sombre}) {
        GroupeReglages groupe;
        groupe.ajouter(new LigneReglage(QStringLiteral("Un"), std::nullopt, nullptr));
        groupe.ajouter(new Filet);
        groupe.ajouter(new LigneReglage(QStringLiteral("Deux"), std::nullopt, nullptr));
        groupe.setFixedWidth(300);
        essai::appliquerApparence(groupe, a);
        // The expected group colour is blended over this backdrop, so the same grey must go to
        // dessinerSur and to composer.
        const QColor fond = a == Apparence::sombre ? QColor(30, 30, 30) : QColor(236, 236, 236);
        const QImage image = essai::dessinerSur(groupe, fond);
        // Inside the group, away from the corners and texts.
        const QColor attendu = essai::composer(couleurFondGroupe.couleur(a), fond);
        EXPECT_TRUE(essai::proche(image.pixelColor(280, 4), attendu)) << int(a);
        // The separator's position is read from the layout, so the samples below stay on its line
        // if the row heights change.
        const int yFilet = groupe.findChildren<Filet*>().front()->geometry().top();
        EXPECT_TRUE(essai::proche(image.pixelColor(150, yFilet), couleurFilet.couleur(a))) << int(a);
        // The separator is inset 12 on both sides: the group shows through there.
        EXPECT_TRUE(essai::proche(image.pixelColor(6, yFilet), attendu)) << int(a);
        // In a group 300 wide, the separator covers x = 12 to 287. Samples at 6 and 293 are each 6
        // pixels in from an edge, within the insets.
        EXPECT_TRUE(essai::proche(image.pixelColor(293, yFilet), attendu)) << int(a);
    }
}

} // namespace
} // namespace kestrion
