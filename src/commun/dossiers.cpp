/*
 * Creates a folder, then has the platform layer protect it.
 */
#include "commun/dossiers.h"

#include "commun/plateforme.h"

namespace velk {

void creer_dossier_prive(const std::filesystem::path& dossier) {
    // Read before create_directories, after which a new folder would look old.
    bool existait = std::filesystem::exists(dossier);
    std::filesystem::create_directories(dossier);
    plateforme::proteger_dossier(dossier, !existait);
}

}  // namespace velk
