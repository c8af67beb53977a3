/*
 * Gives the log code and the name of a menu case, which cas() derives from the variant's index, so
 * the order of Cas must follow the order of the variant's alternatives: index 3 is `probleme`,
 * logged "H5".
 */
#include "Kestrion/app/EtatMenu.h"

namespace kestrion {

std::string_view code(EtatMenu::Cas cas) {
    switch (cas) {
    case EtatMenu::Cas::aucunAppareil: return "H1";
    case EtatMenu::Cas::session: return "H2";
    case EtatMenu::Cas::plusieurs: return "H3";
    case EtatMenu::Cas::probleme: return "H5";
    }
    return {};
}

std::string_view nomCas(EtatMenu::Cas cas) {
    switch (cas) {
    case EtatMenu::Cas::aucunAppareil: return "aucunAppareil";
    case EtatMenu::Cas::session: return "session";
    case EtatMenu::Cas::plusieurs: return "plusieurs";
    case EtatMenu::Cas::probleme: return "probleme";
    }
    return {};
}

} // namespace kestrion
