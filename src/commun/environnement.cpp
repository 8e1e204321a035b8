#include "commun/environnement.h"

#include <cstdlib>

namespace velk {

Environnement::Environnement(std::map<std::string, std::string, std::less<>> valeurs) {
    for (auto& [nom, valeur] : valeurs)
        if (!valeur.empty()) valeurs_.emplace(nom, std::move(valeur));
}

Environnement Environnement::systeme() {
    std::map<std::string, std::string, std::less<>> valeurs;
    for (std::string_view nom : VARIABLES) {
        std::string n(nom);
        if (const char* v = std::getenv(n.c_str())) valeurs.emplace(std::move(n), v);
    }
    return Environnement(std::move(valeurs));
}

std::optional<std::string> Environnement::operator()(std::string_view nom) const {
    auto it = valeurs_.find(nom);
    if (it == valeurs_.end()) return std::nullopt;
    return it->second;
}

std::string Environnement::valeur(std::string_view nom, std::string_view defaut) const {
    auto it = valeurs_.find(nom);
    return it != valeurs_.end() ? it->second : std::string(defaut);
}

}  // namespace velk
