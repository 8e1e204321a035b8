/*
 * Turns environment variables into the listening addresses, the ports and the data folder. Nothing
 * is cached: each call reads the Environnement it is given. Both ports go through port_de, which
 * validates them, while hosts are returned as read.
 */
#include "app/config.h"

#include <stdexcept>

#include "commun/ressources.h"
#include "commun/texte.h"

namespace velk::app {

namespace fs = std::filesystem;

fs::path _dossier_donnees(bool fige, Plateforme plateforme, const Environnement& env,
                          const fs::path& ici) {
    // The variable's bytes are taken as UTF-8, whatever the platform's own path encoding.
    if (auto donnees = env.valeur("VELK_WA_DATA"); !donnees.empty()) return fs::u8path(donnees);
    if (!fige) return ici / "data";
    return plateforme::dossier_utilisateur(plateforme, env);
}

fs::path _dossier_donnees(const Environnement& env) {
    return _dossier_donnees(ressources::fige(), plateforme_courante(), env, ressources::dossier());
}

namespace {

int port_de(const Environnement& env, const char* variable, int defaut) {
    auto v = env(variable);
    if (!v) return defaut;
    long long port = 0;
    // Parsed as long long and checked before the cast, so a large value cannot wrap into a valid
    // port: 65535 passes, 65536 throws. 0 is accepted and asks for a free port.
    if (!texte::entier(texte::rogner(*v), port) || port < 0 || port > 65535)
        throw std::runtime_error(std::string(variable) +
                                 " doit être un numéro de port entier (0 à 65535), pas « " + *v +
                                 " ».");
    return static_cast<int>(port);
}

}  // namespace

int port_configure(const Environnement& env) {
    return port_de(env, "VELK_WA_PORT", PORT_DEFAUT);
}

std::string hote_configure(const Environnement& env) {
    return env.valeur("VELK_WA_HOST", HOTE_DEFAUT);
}

int port_webhook_configure(const Environnement& env) {
    return port_de(env, "VELK_WA_PORT_WEBHOOK", PORT_WEBHOOK_DEFAUT);
}

std::string hote_webhook_configure(const Environnement& env) {
    return env.valeur("VELK_WA_HOST_WEBHOOK", HOTE_DEFAUT);
}

}  // namespace velk::app
