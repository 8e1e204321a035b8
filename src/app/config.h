// Program-wide values fixed at start: listening address and port, and the
// data folder.
#pragma once

#include <filesystem>
#include <string>

#include "commun/dossiers.h"
#include "commun/environnement.h"
#include "commun/plateforme.h"
#include "commun/produit.h"

namespace velk::app {

inline constexpr int PORT_DEFAUT = 5031;
inline constexpr const char* HOTE_DEFAUT = "127.0.0.1";
// The listener of the webhook alone, the one port a proxy or tunnel exposes.
inline constexpr int PORT_WEBHOOK_DEFAUT = 5032;

using Plateforme = plateforme::Systeme;
inline Plateforme plateforme_courante() {
    return plateforme::systeme_courant();
}

// The data folder, first rule that applies: VELK_WA_DATA when set and not
// empty; in the packaged build the per-user folder of the platform; otherwise
// data/ in the source tree (ici).
std::filesystem::path _dossier_donnees(bool fige, Plateforme plateforme, const Environnement& env,
                                       const std::filesystem::path& ici);
std::filesystem::path _dossier_donnees(const Environnement& env);

// VELK_WA_PORT when set, else 5031; throws a clear error when it is not a whole number.
int port_configure(const Environnement& env);
// VELK_WA_HOST when set, else 127.0.0.1.
std::string hote_configure(const Environnement& env);
// VELK_WA_PORT_WEBHOOK when set, else 5032; throws as port_configure.
int port_webhook_configure(const Environnement& env);
// VELK_WA_HOST_WEBHOOK when set, else 127.0.0.1.
std::string hote_webhook_configure(const Environnement& env);

}  // namespace velk::app
