// A database file that is there but cannot be used stops the start with a
// French account of it: the file, what is wrong, the latest backups and the
// `restaurer` command that puts one back (or, for a sound file that cannot
// be opened now, what to do). Nothing is served meanwhile, the installation
// least of all.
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

// The account of a sound database that cannot be opened now, for `cause`
// (ErreurBase's: "occupee", "disque_plein"): what to do, no backup to
// restore. Empty for any other cause.
std::string expliquer_base_empechee(const std::filesystem::path& donnees, const std::string& cause);

}  // namespace velk::app
