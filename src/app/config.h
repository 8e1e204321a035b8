// Program-wide values fixed at start: listening address and port, and the
// data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commun/dossiers.h"
#include "commun/produit.h"

namespace velk::app {

inline constexpr int PORT_DEFAUT = 5031;
inline constexpr const char* HOTE_DEFAUT = "127.0.0.1";

// Reads one environment variable; nothing when unset.
using Environnement = std::function<std::optional<std::string>(const char* nom)>;
Environnement environnement_systeme();

enum class Plateforme { linux, macos, windows };
Plateforme plateforme_courante();

// The data folder, first rule that applies: VELK_WA_DATA when set and not
// empty; in the packaged build the per-user folder of the platform; otherwise
// data/ in the source tree (ici).
std::filesystem::path _dossier_donnees(bool fige, Plateforme plateforme, const Environnement& env,
                                       const std::filesystem::path& ici);
std::filesystem::path _dossier_donnees();

// VELK_WA_PORT when set, else 5031; throws a clear error when it is not a whole number.
int port_configure(const Environnement& env);
// VELK_WA_HOST when set, else 127.0.0.1.
std::string hote_configure(const Environnement& env);

}  // namespace velk::app
