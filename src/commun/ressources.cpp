/*
 * Finds and reads resource files from the source tree or from the executable itself, as
 * VELK_PAQUET decides at compile time. lire() puts its path through chemin_sur() ahead of either
 * branch, so both builds refuse the same paths. fichiers() returns paths that keep the folder
 * name, ready to hand to lire().
 */
#include "commun/ressources.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "commun/plateforme.h"

#ifdef VELK_PAQUET
#include "commun/ressources_embarquees.h"
#endif

namespace velk::ressources {

bool fige() {
#ifdef VELK_PAQUET
    return true;
#else
    return false;
#endif
}

std::filesystem::path dossier() {
#ifdef VELK_PAQUET
    return plateforme::dossier_executable();
#else
    return std::filesystem::path(VELK_SOURCE_DIR);
#endif
}

bool chemin_sur(std::string_view chemin_relatif) {
    if (chemin_relatif.empty() || chemin_relatif.front() == '/') return false;
    if (chemin_relatif.find('\\') != std::string_view::npos) return false;
    // The system's C calls would stop at the NUL and open a shorter name than the one checked.
    if (chemin_relatif.find('\0') != std::string_view::npos) return false;
    std::filesystem::path p{std::string(chemin_relatif)};
    // Whole components are compared: "a..b" passes, "a/../b" is refused although it stays inside.
    for (const auto& partie : p)
        if (partie == "..") return false;
    return true;
}

std::optional<std::string> lire(std::string_view chemin_relatif) {
    if (!chemin_sur(chemin_relatif)) return std::nullopt;
#ifdef VELK_PAQUET
    return embarquees::trouver(chemin_relatif);
#else
    auto chemin = dossier() / std::string(chemin_relatif);
    if (!std::filesystem::is_regular_file(chemin)) return std::nullopt;
    std::ifstream f(chemin, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream contenu;
    contenu << f.rdbuf();
    return contenu.str();
#endif
}

std::vector<std::string> fichiers(std::string_view dossier_relatif) {
    std::vector<std::string> res;
    // The final slash keeps "static" from matching "static2/x".
    const std::string prefixe = std::string(dossier_relatif) + "/";
#ifdef VELK_PAQUET
    for (auto& chemin : embarquees::chemins())
        if (chemin.rfind(prefixe, 0) == 0 && chemin.find('/', prefixe.size()) == std::string::npos)
            res.push_back(chemin);
#else
    // With an error code, a missing folder gives an empty list instead of throwing.
    std::error_code erreur;
    for (const auto& f :
         std::filesystem::directory_iterator(dossier() / std::string(dossier_relatif), erreur))
        if (f.is_regular_file()) res.push_back(prefixe + f.path().filename().string());
#endif
    std::sort(res.begin(), res.end());
    return res;
}

}  // namespace velk::ressources
