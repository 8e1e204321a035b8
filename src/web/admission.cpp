/*
 * Counts the admitted connections, in all and per remote address, under one mutex. Each entrer
 * that returned true needs one sortir with the same address, or attendre_vide never wakes.
 */
#include "web/admission.h"

#include <algorithm>

namespace velk::web {

bool Admission::locale(const std::string& adresse) {
    return adresse == "127.0.0.1" || adresse == "::1" || adresse == "::ffff:127.0.0.1";
}

bool Admission::entrer(const std::string& adresse) {
    std::lock_guard<std::mutex> verrou(mutex_);
    if (total_ >= places_) return false;
    if (!locale(adresse)) {
        // A server with few places still lets others in one at a time.
        const std::size_t reserve = std::min(RESERVE_LOCALE, places_ / 4);
        auto& n = par_adresse_[adresse];
        // With 100 places the reserve is min(64, 25) = 25, so remote addresses stop at 75. The
        // lookup created a zero entry for a new address; a refusal erases it, so refused addresses
        // don't pile up in the map.
        if (distantes_ >= places_ - reserve || n >= MAX_PAR_ADRESSE) {
            if (n == 0) par_adresse_.erase(adresse);
            return false;
        }
        ++n;
        ++distantes_;
    }
    ++total_;
    return true;
}

void Admission::sortir(const std::string& adresse) {
    std::lock_guard<std::mutex> verrou(mutex_);
    if (!locale(adresse)) {
        auto it = par_adresse_.find(adresse);
        if (it != par_adresse_.end() && --it->second == 0) par_adresse_.erase(it);
        --distantes_;
    }
    if (--total_ == 0) vide_.notify_all();
}

void Admission::attendre_vide() {
    std::unique_lock<std::mutex> verrou(mutex_);
    vide_.wait(verrou, [this] { return total_ == 0; });
}

}  // namespace velk::web
