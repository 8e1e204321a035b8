// Resource files (templates/, static/, data/demo.json, connaissances_modele.md).
// The development build reads them from the source tree; the packaged build
// carries them inside the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::ressources {

// True in the packaged build.
bool fige();

// The resource folder: the source tree for a development build; the
// executable's own folder for the packaged build, which reads none of them
// from disk.
std::filesystem::path dossier();

// The content of a resource file given by its path relative to the resource
// folder ("templates/base.html"); nothing when it does not exist or when the
// path would leave the resource folder.
std::optional<std::string> lire(std::string_view chemin_relatif);

// The relative paths of the files directly in a resource folder ("static"), sorted.
std::vector<std::string> fichiers(std::string_view dossier_relatif);

// True when the relative path stays inside its folder (no "..", not absolute).
bool chemin_sur(std::string_view chemin_relatif);

}  // namespace velk::ressources
