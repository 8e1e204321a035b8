// The program's commands besides serving the console: a backup on demand and
// the restoration of one. Each writes its outcome, in French, to `sortie` or
// `erreurs` and returns the program's exit status.
#pragma once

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

}  // namespace velk::app
