// Folders that hold the shop's data.
#pragma once

#include <filesystem>

namespace velk {

// Creates the folder and its missing parents; one that did not exist is made
// readable by its owner only (it will hold keys, tokens and customers'
// messages). An existing folder keeps its mode. Throws filesystem_error.
void creer_dossier_prive(const std::filesystem::path& dossier);

}  // namespace velk
