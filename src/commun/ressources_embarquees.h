// Resource files carried inside the packaged executable (generated at build time).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::ressources::embarquees {

std::optional<std::string> trouver(std::string_view chemin_relatif);
// Every file carried, by its relative path.
std::vector<std::string> chemins();

}  // namespace velk::ressources::embarquees
