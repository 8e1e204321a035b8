/*
 * Keeps the latest webhook events in memory and turns them into JSON for the console, under one
 * mutex. Refusals are also counted in 24 hourly slots that vue adds up. An address test passes
 * through three calls: nouvel_essai issues a token, essai_recu marks it when it arrives, and
 * essai_revenu reads the mark and removes the token. Callers pass the time in, so no method reads
 * the clock.
 */
#include "pages/joignabilite.h"

#include <algorithm>

#include "commun/crypto.h"

namespace velk::pages {

namespace {

constexpr std::size_t OCTETS_ESSAI = 18;

long long heure_de(Instant t) {
    return std::chrono::floor<std::chrono::hours>(t).time_since_epoch().count();
}

std::string libelle(Joignabilite::Refus raison, const std::string& detail) {
    switch (raison) {
        case Joignabilite::Refus::signature:
            return "signature invalide (clé secrète de l'app différente, ou envoi qui ne vient "
                   "pas de Meta)";
        case Joignabilite::Refus::numero:
            return "notification pour un autre numéro que le numéro relié (identifiant " +
                   (detail.empty() ? std::string("absent") : detail) + ")";
        case Joignabilite::Refus::malforme:
            return "contenu illisible (pas un objet JSON)";
    }
    return {};
}

// Null stands for an event not recorded since the start.
Json quand(const std::optional<Instant>& t) {
    return t ? Json(temps::formater(*t)) : Json(nullptr);
}

}  // namespace

void Joignabilite::demarrage(Instant depart) {
    std::lock_guard<std::mutex> verrou(mutex_);
    depart_ = depart;
}

void Joignabilite::verification(Instant quand, bool reussie, std::string issue) {
    std::lock_guard<std::mutex> verrou(mutex_);
    verifie_le_ = quand;
    verification_reussie_ = reussie;
    issue_verification_ = std::move(issue);
}

void Joignabilite::notification(Instant quand) {
    std::lock_guard<std::mutex> verrou(mutex_);
    notifie_le_ = quand;
}

void Joignabilite::refus(Instant quand, Refus raison, const std::string& detail) {
    std::lock_guard<std::mutex> verrou(mutex_);
    refuse_le_ = quand;
    raison_refus_ = libelle(raison, detail);
    // Hours 496000 and 496024 both fall in slot 16, as they are a day apart. The stored hour
    // number tells them apart, and a slot left from another hour starts again at zero before
    // counting.
    Heure& h = refus_par_heure_[static_cast<std::size_t>(heure_de(quand) % 24)];
    if (h.heure != heure_de(quand)) h = {heure_de(quand), 0};
    ++h.refus;
}

void Joignabilite::ecoute(std::string adresse, std::string erreur) {
    std::lock_guard<std::mutex> verrou(mutex_);
    // Both values are replaced together, so a successful bind also clears an earlier error.
    ecoute_ = std::move(adresse);
    erreur_ecoute_ = std::move(erreur);
}

std::string Joignabilite::adresse_ecoute() const {
    std::lock_guard<std::mutex> verrou(mutex_);
    return ecoute_;
}

std::string Joignabilite::nouvel_essai(Instant quand) {
    std::string jeton = crypto::hasard_url(OCTETS_ESSAI);
    std::lock_guard<std::mutex> verrou(mutex_);
    // The oldest token goes first, even if its test is still awaited, which bounds the queue.
    if (essais_.size() >= MAX_ESSAIS) essais_.pop_front();
    essais_.push_back({jeton, quand + DUREE_ESSAI});
    return jeton;
}

bool Joignabilite::essai_recu(std::string_view jeton, Instant quand) {
    if (jeton.empty()) return false;
    std::lock_guard<std::mutex> verrou(mutex_);
    // The token stays in the queue once marked, so that essai_revenu can find it. One arriving
    // exactly 60 seconds after its issue still counts.
    for (auto& essai : essais_)
        if (quand <= essai.expire && crypto::egal_constant(jeton, essai.jeton)) {
            essai.revenu = true;
            return true;
        }
    return false;
}

// Expiry is not looked at here: a test that came back in time can be read later. The token is
// removed whatever the answer, so a second call gives false.
bool Joignabilite::essai_revenu(std::string_view jeton) {
    std::lock_guard<std::mutex> verrou(mutex_);
    auto it = std::find_if(essais_.begin(), essais_.end(),
                           [&](const Essai& e) { return e.jeton == jeton; });
    if (it == essais_.end()) return false;
    bool revenu = it->revenu;
    essais_.erase(it);
    return revenu;
}

Json Joignabilite::vue(Instant maintenant) const {
    std::lock_guard<std::mutex> verrou(mutex_);
    int refus_24h = 0;
    const long long heure = heure_de(maintenant);
    // The window is the current hour and the 23 before it: at hour 100, slots numbered 77 to 100
    // count. Older slots not yet reused are passed over by their number.
    for (const Heure& h : refus_par_heure_)
        if (h.heure > heure - 24 && h.heure <= heure) refus_24h += h.refus;
    return {{"depuis", temps::formater(depart_)},
            {"verifie_le", quand(verifie_le_)},
            {"verification_reussie", verification_reussie_},
            {"issue_verification", issue_verification_},
            {"notifie_le", quand(notifie_le_)},
            {"refus_24h", refus_24h},
            {"refuse_le", quand(refuse_le_)},
            {"raison_refus", raison_refus_},
            {"ecoute", ecoute_},
            {"erreur_ecoute", erreur_ecoute_}};
}

}  // namespace velk::pages
