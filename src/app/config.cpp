#include "app/config.h"

#include <stdexcept>

#include "commun/ressources.h"
#include "commun/texte.h"

namespace velk::app {

namespace fs = std::filesystem;

Plateforme plateforme_courante() {
#if defined(_WIN32)
    return Plateforme::windows;
#elif defined(__APPLE__)
    return Plateforme::macos;
#else
    return Plateforme::linux;
#endif
}

namespace {

fs::path dossier_personnel(Plateforme plateforme, const Environnement& env) {
    std::string home = env.valeur(plateforme == Plateforme::windows ? "USERPROFILE" : "HOME");
    return home.empty() ? fs::path(".") : fs::path(home);
}

}  // namespace

fs::path _dossier_donnees(bool fige, Plateforme plateforme, const Environnement& env,
                          const fs::path& ici) {
    if (auto donnees = env.valeur("VELK_WA_DATA"); !donnees.empty()) return donnees;
    if (!fige) return ici / "data";
    switch (plateforme) {
        case Plateforme::macos:
            return dossier_personnel(plateforme, env) / "Library" / "Application Support" /
                   "VELK WhatsApp";
        case Plateforme::windows: {
            std::string appdata = env.valeur("APPDATA");
            fs::path base =
                appdata.empty() ? dossier_personnel(plateforme, env) : fs::path(appdata);
            return base / "VELK WhatsApp";
        }
        case Plateforme::linux:
            break;
    }
    return dossier_personnel(plateforme, env) / ".local" / "share" / "velk-whatsapp";
}

fs::path _dossier_donnees(const Environnement& env) {
    return _dossier_donnees(ressources::fige(), plateforme_courante(), env, ressources::dossier());
}

int port_configure(const Environnement& env) {
    auto v = env("VELK_WA_PORT");
    if (!v) return PORT_DEFAUT;
    long long port = 0;
    if (!texte::entier(texte::rogner(*v), port) || port < 0 || port > 65535)
        throw std::runtime_error(
            "VELK_WA_PORT doit être un numéro de port entier (0 à 65535), pas « " + *v + " ».");
    return static_cast<int>(port);
}

std::string hote_configure(const Environnement& env) {
    return env.valeur("VELK_WA_HOST", HOTE_DEFAUT);
}

}  // namespace velk::app
