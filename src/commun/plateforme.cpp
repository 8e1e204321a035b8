/*
 * Tells which system the build targets and works out the per-user data folder from the environment
 * it is given. The folder rule takes the system as a parameter, so one build can compute the path
 * of another.
 */
#include "commun/plateforme.h"

namespace velk::plateforme {

namespace fs = std::filesystem;

Systeme systeme_courant() {
#if defined(_WIN32)
    return Systeme::windows;
#elif defined(__APPLE__)
    return Systeme::macos;
#else
    return Systeme::linux;
#endif
}

namespace {

fs::path dossier_personnel(Systeme systeme, const Environnement& env) {
    std::string home = env.valeur(systeme == Systeme::windows ? "USERPROFILE" : "HOME");
    // With HOME empty on Linux, the data folder becomes the relative path
    // ./.local/share/velk-whatsapp, which follows the working directory.
    return home.empty() ? fs::path(".") : fs::u8path(home);
}

}  // namespace

fs::path dossier_utilisateur(Systeme systeme, const Environnement& env) {
    switch (systeme) {
        case Systeme::macos:
            return dossier_personnel(systeme, env) / "Library" / "Application Support" /
                   "VELK WhatsApp";
        case Systeme::windows: {
            std::string appdata = env.valeur("APPDATA");
            fs::path base = appdata.empty() ? dossier_personnel(systeme, env) : fs::u8path(appdata);
            return base / "VELK WhatsApp";
        }
        case Systeme::linux:
            break;
    }
    return dossier_personnel(systeme, env) / ".local" / "share" / "velk-whatsapp";
}

}  // namespace velk::plateforme
