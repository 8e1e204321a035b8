#include "pages/echecs.h"

#include <algorithm>

namespace velk::app {

namespace {

// Past this many identifier and address pairs, the ones whose failures have all aged out are
// dropped, so that typing many different names cannot grow the map for ever.
constexpr std::size_t TAILLE_MENAGE = 1000;

bool perime(long long t, long long maintenant) {
    return maintenant - t >= BLOCAGE_S;
}

// The identifier's length first, so that no two pairs share a key.
std::string cle_de(const std::string& identifiant, const std::string& adresse) {
    return std::to_string(identifiant.size()) + ":" + identifiant + adresse;
}

}  // namespace

std::vector<long long>& EchecsConnexion::recents(const std::string& cle, long long maintenant) {
    auto& liste = echecs_[cle];
    std::erase_if(liste, [maintenant](long long t) { return perime(t, maintenant); });
    return liste;
}

void EchecsConnexion::oublier_anciens(long long maintenant) {
    std::erase_if(echecs_, [maintenant](const auto& entree) {
        const auto& liste = entree.second;
        return std::all_of(liste.begin(), liste.end(),
                           [maintenant](long long t) { return perime(t, maintenant); });
    });
}

bool EchecsConnexion::tenter(const std::string& identifiant, const std::string& adresse,
                             long long maintenant) {
    std::lock_guard<std::mutex> verrou(mutex_);
    if (echecs_.size() >= TAILLE_MENAGE) oublier_anciens(maintenant);
    auto& liste = recents(cle_de(identifiant, adresse), maintenant);
    if (static_cast<int>(liste.size()) >= ESSAIS_MAX) return false;
    liste.push_back(maintenant);
    return true;
}

void EchecsConnexion::reussite(const std::string& identifiant, const std::string& adresse) {
    std::lock_guard<std::mutex> verrou(mutex_);
    echecs_.erase(cle_de(identifiant, adresse));
}

}  // namespace velk::app
