// The program on a desktop where it has no window of its own (the Windows
// build): its log in a file of the data folder, and its icon in the
// notification area, with the team's everyday actions and a notification
// when a customer waits for a person. Elsewhere the log stays on standard
// output and no icon is shown.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "commun/temps.h"

namespace velk::plateforme {
class ZoneNotification;
}

namespace velk::app {

// The log file in the data folder, and its size before it is rotated
// (journal.1.txt, ... journal.3.txt are kept).
inline constexpr const char* FICHIER_JOURNAL = "journal.txt";
inline constexpr std::size_t TAILLE_JOURNAL = 5 * 1024 * 1024;

// On Windows, sends the log to FICHIER_JOURNAL in `donnees` (which exists)
// as well; nothing elsewhere. Called before the program's threads start.
void journal_du_bureau(const std::filesystem::path& donnees);

class Bureau {
  public:
    // `adresse`: the console's; `donnees`: the data folder.
    Bureau(std::string adresse, std::filesystem::path donnees, Horloge horloge);
    ~Bureau();
    Bureau(const Bureau&) = delete;
    Bureau& operator=(const Bureau&) = delete;

    // OptionsApp::sur_attente: tells the team, beside the icon.
    void client_en_attente(const std::string& nom, bool urgent);

  private:
    void sauvegarder();
    void ouvrir(const std::filesystem::path& chemin);

    const std::string adresse_;
    const std::filesystem::path donnees_;
    const Horloge horloge_;
    std::unique_ptr<plateforme::ZoneNotification> zone_;  // last: its thread calls the above
};

}  // namespace velk::app
