/*
 * Adapts a SystemLog to the update journal: ordinary lines go to write(), failures to
 * writeError(). systeme() builds its log and hands it to sur().
 */
#include "Kestrion/app/JournalMisesAJour.h"

namespace kestrion {

namespace {

class JournalSysteme final : public JournalMisesAJour {
public:
    explicit JournalSysteme(std::shared_ptr<SystemLog> log) : log_(std::move(log)) {}
    void ecrire(const std::string& ligne) override { log_->write(ligne); }
    void erreur(const std::string& ligne) override { log_->writeError(ligne); }

private:
    // Shared ownership keeps the log alive as long as the journal that writes to it.
    std::shared_ptr<SystemLog> log_;
};

} // namespace

std::shared_ptr<JournalMisesAJour> JournalMisesAJour::systeme() {
    return sur(std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "mises-a-jour"));
}

std::shared_ptr<JournalMisesAJour> JournalMisesAJour::sur(std::shared_ptr<SystemLog> log) {
    return std::make_shared<JournalSysteme>(std::move(log));
}

} // namespace kestrion
