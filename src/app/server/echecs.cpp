/*
 * Keeps the times of failed logins per identifier and drops the old ones when that identifier is
 * looked up. recents() takes no lock itself: its callers already hold mutex_, which is not
 * recursive.
 */
#include "app/server/echecs.h"

#include <algorithm>

namespace velk::app {

std::vector<long long>& EchecsConnexion::recents(const std::string& identifiant,
                                                 long long maintenant) {
    auto& liste = echecs_[identifiant];
    // With a window of 300 s, a failure at 1000 still counts at 1299 and is dropped at 1300.
    std::erase_if(liste, [maintenant](long long t) { return maintenant - t >= BLOCAGE_S; });
    return liste;
}

bool EchecsConnexion::bloque(const std::string& identifiant, long long maintenant) {
    std::lock_guard<std::mutex> verrou(mutex_);
    bool bloque = static_cast<int>(recents(identifiant, maintenant).size()) >= ESSAIS_MAX;
    // recents() adds an entry for an unknown identifier; without this, mere checks would fill the
    // map.
    if (echecs_[identifiant].empty()) echecs_.erase(identifiant);  // nothing left to remember
    return bloque;
}

void EchecsConnexion::echec(const std::string& identifiant, long long maintenant) {
    std::lock_guard<std::mutex> verrou(mutex_);
    recents(identifiant, maintenant).push_back(maintenant);
}

void EchecsConnexion::reussite(const std::string& identifiant) {
    std::lock_guard<std::mutex> verrou(mutex_);
    echecs_.erase(identifiant);
}

}  // namespace velk::app
