// Folders that hold the shop's data.
#pragma once

#include <filesystem>

namespace velk {

// Creates the folder and its missing parents; one that did not exist is made
// readable by its owner only (it will hold keys, tokens and customers'
// messages). An existing one open to others is tightened too when this
// account owns it and it is not shared (sticky); otherwise it keeps its mode
// and the log says so. On Windows the folder keeps the access rules it
// inherits (under the user's profile: that user only). Throws filesystem_error.
void creer_dossier_prive(const std::filesystem::path& dossier);

// The database and the backups' folder, in the data folder.
inline std::filesystem::path chemin_base(const std::filesystem::path& donnees) {
    return donnees / "whatsapp.db";
}
inline std::filesystem::path dossier_sauvegardes(const std::filesystem::path& donnees) {
    return donnees / "sauvegardes";
}

}  // namespace velk
