// Resource files carried inside the packaged executable (generated at build time).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::ressources::embarquees {

std::optional<std::string> trouver(std::string_view chemin_relatif);

}  // namespace velk::ressources::embarquees
