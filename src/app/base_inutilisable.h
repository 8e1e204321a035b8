// A database file that is there but cannot be used stops the start with a
// French account of it: the file, what is wrong, the latest backups and the
// `restaurer` command that puts one back. Nothing is served meanwhile, the
// installation least of all.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velk::app {

struct BaseInutilisable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How many backups the account lists, newest first.
inline constexpr int SAUVEGARDES_LISTEES = 5;

// The account of the database of `donnees`, which `probleme` (the end of a
// French sentence: "est vide (0 octet)").
std::string expliquer_base_inutilisable(const std::filesystem::path& donnees,
                                        const std::string& probleme);

}  // namespace velk::app
