/*
 * Copies a fixed set of variables into a map once, then answers every lookup from that copy, so
 * later changes to the process's environment go unseen.
 */
#include "commun/environnement.h"

#include <cstdlib>
#include <filesystem>

namespace velk {

Environnement::Environnement(std::map<std::string, std::string, std::less<>> valeurs)
    : valeurs_(std::move(valeurs)) {
    // With empty values dropped here, presence in the map means set: HOME="" gives nullopt, or the
    // caller's default.
    std::erase_if(valeurs_, [](const auto& v) { return v.second.empty(); });
}

namespace {

// Windows keeps the environment in UTF-16; its narrow copy is in the old code
// page, which loses an accented user name (in APPDATA, for one).
std::optional<std::string> variable(const std::string& nom) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(std::filesystem::path(nom).c_str());
    if (!v) return std::nullopt;
    auto utf8 = std::filesystem::path(v).u8string();
    // u8string() holds char8_t units, so its bytes are copied into a plain string.
    return std::string(utf8.begin(), utf8.end());
#else
    const char* v = std::getenv(nom.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

}  // namespace

Environnement Environnement::systeme() {
    std::map<std::string, std::string, std::less<>> valeurs;
    // A name absent from VARIABLES is not read, so looking it up finds nothing even when the
    // process has it.
    for (std::string_view nom : VARIABLES) {
        std::string n(nom);
        if (auto v = variable(n)) valeurs.emplace(std::move(n), std::move(*v));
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
