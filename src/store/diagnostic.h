// Whether the database file found at start can be used. A file that is
// there but empty, unreadable, read-only or not a database of the program
// must never be taken for a new shop: an installation page open to anyone,
// every notification refused, and the shop's history seemingly gone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velk::store {

// What is wrong with the file `base`, as the end of a French sentence
// ("est vide (0 octet)"); nothing when it is absent (a new shop) or usable.
// Reads its header and its list of tables only: cheap at every start.
std::optional<std::string> probleme_base(const std::filesystem::path& base);

}  // namespace velk::store
