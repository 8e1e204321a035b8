// The process environment, read once at start: the program's only reading of
// it. Modules get the values they need from their caller, so tests pass their
// own instead of changing the process's environment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

class Environnement {
  public:
    // No variable set.
    Environnement() = default;
    // The given variables (tests); an empty value counts as unset.
    explicit Environnement(std::map<std::string, std::string, std::less<>> valeurs);
    // The program's variables (VARIABLES) as the process has them now.
    static Environnement systeme();

    // The value when set and not empty.
    std::optional<std::string> operator()(std::string_view nom) const;
    // The value when set and not empty, else `defaut`.
    std::string valeur(std::string_view nom, std::string_view defaut = "") const;

  private:
    std::map<std::string, std::string, std::less<>> valeurs_;
};

// Every variable the program reads (README.md lists them for users).
inline constexpr std::string_view VARIABLES[] = {
    "VELK_WA_DATA", "VELK_WA_PORT", "VELK_WA_HOST", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL",
    "VELK_WA_MODEL", "VELK_WA_EFFORT", "VELK_WA_SOURCE", "VELK_ATELIER_URL", "VELK_AGENT_TOKEN",
    "VELK_WA_GRAPH_URL", "VELK_WA_NOM_PUBLIC", "VELK_WA_PORT_WEBHOOK", "VELK_WA_HOST_WEBHOOK",
    "VELK_WA_AUTORITES",
    // Where the per-user data folder is.
    "HOME", "USERPROFILE", "APPDATA"};

}  // namespace velk
