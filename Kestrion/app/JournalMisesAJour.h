#pragma once

#include "platform/log/SystemLog.h"

#include <memory>
#include <string>

namespace kestrion {

// Where the update lines go: the system log, category "mises-a-jour"; failures
// at the error level.
class JournalMisesAJour {
public:
    virtual ~JournalMisesAJour() = default;
    virtual void ecrire(const std::string& ligne) = 0;
    virtual void erreur(const std::string& ligne) = 0;

    // The system log under "com.quillhaven.kestrion.mac", category "mises-a-jour".
    static std::shared_ptr<JournalMisesAJour> systeme();
    static std::shared_ptr<JournalMisesAJour> sur(std::shared_ptr<SystemLog> log);
};

} // namespace kestrion
