#include "horaires/horaires.h"

#include <cstdio>

#include "commun/texte.h"

namespace velk::horaires {

using namespace std::chrono;

namespace {

struct Creneau {
    minutes debut;
    minutes fin;
};
using Semaine = std::array<std::optional<Creneau>, 7>;

std::optional<Creneau> lire_jour(const Json& valeur) {
    if (!valeur.is_array() || valeur.size() < 2) return std::nullopt;
    if (!valeur[0].is_string() || !valeur[1].is_string()) return std::nullopt;
    auto debut = _heure(valeur[0].get_ref<const std::string&>());
    auto fin = _heure(valeur[1].get_ref<const std::string&>());
    // One slot per day and none across midnight: an inverted or empty slot is closed.
    if (!debut || !fin || *debut >= *fin) return std::nullopt;
    return Creneau{*debut, *fin};
}

// Reads any raw map the same lenient way, so that every function stays total
// even when handed a schedule that was never normalised.
Semaine lire_semaine(const Json& brut) {
    Semaine semaine;
    if (!brut.is_object()) return semaine;
    for (int j = 0; j < 7; ++j) {
        auto it = brut.find(std::to_string(j));
        if (it != brut.end()) semaine[j] = lire_jour(*it);
    }
    return semaine;
}

std::string hhmm(minutes m) {
    char tampon[8];
    std::snprintf(tampon, sizeof tampon, "%02d:%02d", static_cast<int>(m.count() / 60),
                  static_cast<int>(m.count() % 60));
    return tampon;
}

std::string parle(minutes m) {
    return _h(hhmm(m));
}

}  // namespace

const Json PAR_DEFAUT = {
    {"0", {"08:00", "18:00"}},
    {"1", {"08:00", "18:00"}},
    {"2", {"08:00", "18:00"}},
    {"3", {"08:00", "18:00"}},
    {"4", {"08:00", "18:00"}},
    {"5", {"09:00", "13:00"}},
    {"6", nullptr},
};

std::optional<minutes> _heure(std::string_view txt) {
    auto separateur = txt.find(':');
    if (separateur == txt.npos || txt.find(':', separateur + 1) != txt.npos) return std::nullopt;
    auto nombre = [](std::string_view morceau) -> std::optional<long long> {
        std::string propre = texte::rogner(morceau);
        long long n = 0;
        if (!texte::tout_chiffres(propre) || propre.size() > 9 || !texte::entier(propre, n))
            return std::nullopt;
        return n;
    };
    auto h = nombre(txt.substr(0, separateur));
    auto m = nombre(txt.substr(separateur + 1));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return hours{*h} + minutes{*m};
}

std::string _h(std::string_view txt) {
    auto deux_points = txt.find(':');
    std::string_view heure = txt.substr(0, deux_points);
    std::string_view mn = deux_points == txt.npos ? "00" : txt.substr(deux_points + 1);
    while (heure.size() > 1 && heure.front() == '0') heure.remove_prefix(1);
    std::string dit = std::string(heure) + " h";
    if (mn != "00") {
        dit += ' ';
        dit += mn;
    }
    return dit;
}

Json normaliser(const Json& brut) {
    Semaine semaine = lire_semaine(brut);
    Json h = Json::object();
    for (int j = 0; j < 7; ++j) {
        auto& jour = h[std::to_string(j)];
        if (semaine[j])
            jour = {hhmm(semaine[j]->debut), hhmm(semaine[j]->fin)};
        else
            jour = nullptr;
    }
    return h;
}

bool ouvert(const Json& h, Instant quand) {
    auto creneau = lire_semaine(h)[temps::jour_semaine(quand)];
    if (!creneau) return false;
    auto moment = quand - floor<days>(quand);
    return creneau->debut <= moment && moment < creneau->fin;
}

std::optional<Instant> prochaine_ouverture(const Json& h, Instant quand) {
    Semaine semaine = lire_semaine(h);
    local_days aujourdhui = floor<days>(quand);
    // Eight candidates: today through the same weekday a week later, so that a
    // week with one slot already past today still finds it.
    for (int decalage = 0; decalage <= 7; ++decalage) {
        local_days jour = aujourdhui + days{decalage};
        const auto& creneau = semaine[temps::jour_semaine(Instant{jour})];
        if (!creneau) continue;
        Instant ouverture = jour + creneau->debut;
        if (ouverture > quand) return ouverture;
    }
    return std::nullopt;
}

std::string en_clair(const Json& h) {
    Semaine semaine = lire_semaine(h);
    std::string texte;
    for (int j = 0; j < 7; ++j) {
        std::string nom(JOURS[j]);
        nom[0] = static_cast<char>(nom[0] - 'a' + 'A');
        texte += "- " + nom + " : ";
        texte += semaine[j] ? parle(semaine[j]->debut) + " – " + parle(semaine[j]->fin) : "fermé";
        if (j < 6) texte += '\n';
    }
    return texte;
}

std::string situation(const Json& h, Instant quand) {
    if (ouvert(h, quand)) return "Équipe : présente en ce moment.";
    auto retour = prochaine_ouverture(h, quand);
    if (!retour) return "Équipe : absente (aucun horaire d'ouverture renseigné).";
    auto jour_retour = floor<days>(*retour);
    auto jour_quand = floor<days>(quand);
    std::string jour;
    if (jour_retour == jour_quand)
        jour = "aujourd'hui";
    else if (jour_retour == jour_quand + days{1})
        jour = "demain";
    else
        jour = JOURS[temps::jour_semaine(*retour)];
    return "Équipe : absente, de retour " + jour + " à " +
           parle(duration_cast<minutes>(*retour - jour_retour)) + ".";
}

}  // namespace velk::horaires
