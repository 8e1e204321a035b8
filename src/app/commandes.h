// The program's commands besides serving the console: a backup on demand,
// the restoration of one, and the stop of the running program. Each writes its outcome, in French,
// to `sortie` or `erreurs` and returns the program's exit status.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>

#include "commun/temps.h"

namespace velk::app {

// Copies the database of the data folder `donnees` into `fichier`, whether
// the program runs or not.
int commande_sauvegarder(const std::filesystem::path& donnees, const std::filesystem::path& fichier,
                         std::ostream& sortie, std::ostream& erreurs);

// Puts a checked copy of `fichier` in place of the database of `donnees`;
// the current one is kept in its backups' folder, named after `horloge`'s
// time. Refused while the program runs on that data folder, and when the
// file is not a sound database of the program: nothing is changed then.
int commande_restaurer(const std::filesystem::path& donnees, const std::filesystem::path& fichier,
                       const Horloge& horloge, std::ostream& sortie, std::ostream& erreurs);

// The --arreter command's outcomes, as its exit status.
enum class Arret { arrete = 0, echec = 1, pas_lance = 3 };

// Asks the program running on the data folder `donnees` to stop, and waits
// up to `delai` for it to have stopped (its hold on the folder let go).
Arret commande_arreter(const std::filesystem::path& donnees, std::chrono::milliseconds delai,
                       std::ostream& sortie, std::ostream& erreurs);

}  // namespace velk::app
