#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion {

// What a settings page shows, as plain values: the blocks in order, the rows of
// each group, the value each control shows and the closure it calls. The page
// widget is built from it and, while the shape stays the same, only updated.
struct ContenuPage {
    struct Interrupteur {
        bool allume = false;
        std::function<void(bool)> ecrire;
    };
    // A pop-up menu; `choisi` is the index of the item matching the bound value.
    struct Menu {
        std::string titre; // for assistive technologies only
        std::vector<std::string> libelles;
        std::optional<std::size_t> choisi;
        std::function<void(std::size_t)> choisir;
    };
    struct Segment {
        std::vector<std::string> libelles;
        std::optional<std::size_t> choisi;
        std::function<void(std::size_t)> choisir;
        int largeur = 267;
    };
    struct Bouton {
        std::string libelle;
        std::function<void()> action;
    };
    using Accessoire = std::variant<std::monostate, Interrupteur, Menu, Segment, Bouton>;

    struct Ligne {
        std::string cle; // the row's identity within its page
        std::string titre;
        std::optional<std::string> sousTitre;
        Accessoire accessoire;
    };
    struct Filet {};
    struct Groupe {
        std::vector<std::variant<Ligne, Filet>> elements;
    };
    struct TitreSection {
        std::string texte;
    };
    // A section title over its group (leading, spacing 8).
    struct Section {
        std::string titre;
        Groupe groupe;
    };
    struct Phrase {
        std::string texte;
    };
    // A push button at the trailing end of its own row.
    struct BoutonADroite {
        Bouton bouton;
    };
    // About's blocks.
    struct Icone {
        int cote = 64;
    };
    struct TexteSecondaire {
        std::string texte;
    };
    struct Diagnostic {
        std::string valeur; // "Copied" or the short identifier
        std::function<void()> copier;
    };
    struct BoutonSeul {
        Bouton bouton;
        int margeHaut = 0;
    };
    struct Legende {
        std::string texte;
    };
    using Bloc =
        std::variant<Groupe, Section, Phrase, BoutonADroite, Icone, TexteSecondaire, Diagnostic, BoutonSeul, Legende>;

    enum class Disposition {
        colonne,    // leading, spacing 20
        groupeSeul, // one group, nothing around it
        centree,    // About: centred, spacing 12, 24 above
    };

    Disposition disposition = Disposition::colonne;
    std::vector<Bloc> blocs;

    // Everything but the values the controls show and the closures: two
    // contents with the same shape differ only in what updates in place.
    std::string forme() const;
    // Every user-visible text in order, for tests and the text sweep.
    std::vector<std::string> textes() const;
};

} // namespace kestrion
