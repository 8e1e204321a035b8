#include "pages/echecs.h"

#include <algorithm>

#include "commun/plateforme.h"

namespace velk::pages {

namespace {

// Past this many identifier and address pairs, the ones whose failures have all aged out are
// dropped, so that typing many different names cannot grow the map for ever.
constexpr std::size_t TAILLE_MENAGE = 1000;

bool perime(long long t, long long maintenant) {
    return maintenant - t >= BLOCAGE_S;
}

// Stands for every address: never an address itself.
constexpr const char* PARTOUT = "*";

// The identifier's length first, so that no two pairs share a key; the
// identifier alone, PARTOUT after it.
std::string cle_de(const std::string& identifiant, const std::string& adresse) {
    return std::to_string(identifiant.size()) + ":" + identifiant + adresse;
}

}  // namespace

std::string groupe_adresse(const std::string& adresse) {
    auto reseau = plateforme::reseau_ipv6(adresse);
    return reseau ? *reseau + "/64" : adresse;
}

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
    auto& depuis_adresse = recents(cle_de(identifiant, groupe_adresse(adresse)), maintenant);
    auto& partout = recents(cle_de(identifiant, PARTOUT), maintenant);
    if (static_cast<int>(depuis_adresse.size()) >= ESSAIS_MAX ||
        (!depuis_adresse.empty() && static_cast<int>(partout.size()) >= ESSAIS_MAX_IDENTIFIANT))
        return false;
    depuis_adresse.push_back(maintenant);
    partout.push_back(maintenant);
    return true;
}

void EchecsConnexion::reussite(const std::string& identifiant, const std::string& adresse) {
    std::lock_guard<std::mutex> verrou(mutex_);
    echecs_.erase(cle_de(identifiant, groupe_adresse(adresse)));
    if (auto it = echecs_.find(cle_de(identifiant, PARTOUT));
        it != echecs_.end() && !it->second.empty())
        it->second.pop_back();
}

}  // namespace velk::pages
