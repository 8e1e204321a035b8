/*
 * Works out the data folder, port and host from the environment, with defaults for what is not
 * set. The short _dossier_donnees fills in the real build kind, platform and source folder, then
 * calls the long one, which takes them as parameters and can be tried with any combination.
 */
#include "app/config.h"

#include <stdexcept>

#include "commun/ressources.h"
#include "commun/texte.h"

namespace velk::app {

namespace fs = std::filesystem;

fs::path _dossier_donnees(bool fige, Plateforme plateforme, const Environnement& env,
                          const fs::path& ici) {
    if (auto donnees = env.valeur("VELK_WA_DATA"); !donnees.empty()) return fs::u8path(donnees);
    if (!fige) return ici / "data";
    return plateforme::dossier_utilisateur(plateforme, env);
}

fs::path _dossier_donnees(const Environnement& env) {
    return _dossier_donnees(ressources::fige(), plateforme_courante(), env, ressources::dossier());
}

int port_configure(const Environnement& env) {
    auto v = env("VELK_WA_PORT");
    if (!v) return PORT_DEFAUT;
    long long port = 0;
    // Spaces around the number are accepted, so " 8080 " gives 8080, while 70000 or "abc" throws.
    // 0 is allowed and means any free port when binding.
    if (!texte::entier(texte::rogner(*v), port) || port < 0 || port > 65535)
        throw std::runtime_error(
            "VELK_WA_PORT doit être un numéro de port entier (0 à 65535), pas « " + *v + " ».");
    return static_cast<int>(port);
}

std::string hote_configure(const Environnement& env) {
    return env.valeur("VELK_WA_HOST", HOTE_DEFAUT);
}

}  // namespace velk::app
