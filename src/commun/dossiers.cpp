#include "commun/dossiers.h"

#include <sys/stat.h>

namespace velk {

void creer_dossier_prive(const std::filesystem::path& dossier) {
    bool existait = std::filesystem::exists(dossier);
    std::filesystem::create_directories(dossier);
    if (!existait) ::chmod(dossier.c_str(), 0700);
}

}  // namespace velk
