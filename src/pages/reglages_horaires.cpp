// The opening hours tab: the week with an optional break per day, and the
// exceptional closures. The week is saved as normaliser keeps it; whatever it
// had to leave out, past closures aside, is said in one warning per day or
// date, so nothing to come is dropped silently.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commun/temps.h"
#include "commun/texte.h"
#include "horaires/horaires.h"
#include "pages/reglages.h"
#include "pages/reglages_outils.h"
#include "web/web.h"

namespace velk::pages {

namespace {

// The warnings travel in the session cookie: a form full of bad rows is told
// in part, each typed text cut.
constexpr std::size_t MAX_AVERTISSEMENTS = 5;
constexpr std::size_t MAX_SAISIE = 20;

std::string cite(const std::string& saisi) {
    return texte::couper(saisi, MAX_SAISIE);
}

// One range as typed in the form.
struct Saisie {
    std::string debut, fin;

    bool vide() const { return debut.empty() && fin.empty(); }
    std::optional<std::pair<std::chrono::minutes, std::chrono::minutes>> lue() const {
        auto d = horaires::_heure(debut);
        auto f = horaires::_heure(fin);
        if (!d || !f || *d >= *f) return std::nullopt;
        return std::pair{*d, *f};
    }
    std::string dite() const {
        return (debut.empty() ? "--:--" : cite(debut)) + " → " +
               (fin.empty() ? "--:--" : cite(fin));
    }
};

Saisie saisie(const Echange& e, const std::string& debut, const std::string& fin) {
    return {texte::rogner(e.champ(debut)), texte::rogner(e.champ(fin))};
}

// One ticked day into the raw week: its range, or its two ranges as the span
// and the break between them.
void lire_jour(const Echange& e, std::size_t i, Json& brut,
               std::vector<std::string>& avertissements) {
    const std::string n = std::to_string(i);
    if (e.champ("ouvert_" + n).empty()) return;
    const std::string jour = horaires::nom_jour(i);
    Saisie matin = saisie(e, "debut_" + n, "fin_" + n);
    auto premiere = matin.lue();
    if (!premiere) {
        avertissements.push_back(jour + " : " + matin.dite() +
                                 " n'est pas une plage possible, jour enregistré fermé.");
        return;
    }
    brut[n] = Json::array({matin.debut, matin.fin});
    Saisie apres = saisie(e, "debut2_" + n, "fin2_" + n);
    if (apres.vide()) return;
    auto seconde = apres.lue();
    if (!seconde || seconde->first < premiere->second) {
        avertissements.push_back(jour + " : " + apres.dite() +
                                 " n'est pas une seconde plage possible après " + cite(matin.fin) +
                                 ", enregistré " + matin.dite() + " seulement.");
        return;
    }
    brut[n] = Json::array({matin.debut, apres.fin});
    // Two ranges that touch make one day without a break.
    if (seconde->first > premiere->second)
        brut["pauses"][n] = Json::array({matin.fin, apres.debut});
}

// The closures to store: the dates from today on, the first row of each date,
// the soonest first up to the limit. A date already past goes without a word:
// it would only fill the list and the agent's instructions.
Json lire_fermetures(const Echange& e, std::chrono::local_days aujourdhui,
                     std::vector<std::string>& avertissements) {
    struct Ligne {
        std::chrono::local_days jour;
        std::string date, libelle;
    };
    std::vector<std::string> dates = e.champs("fermeture_date");
    std::vector<std::string> libelles = e.champs("fermeture_libelle");
    std::vector<Ligne> lignes;
    std::set<std::chrono::local_days> vues;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        std::string date = texte::rogner(dates[i]);
        std::string libelle = i < libelles.size() ? texte::rogner(libelles[i]) : "";
        if (date.empty() && libelle.empty()) continue;  // a blank row
        const std::string dite =
            "Fermeture « " + cite(date) + " » " +
            (libelle.empty() ? "" : "(" + texte::couper(libelle, horaires::MAX_LIBELLE) + ") ");
        auto jour = temps::lire_date(date);
        if (!jour) {
            avertissements.push_back(dite + ": date impossible, non enregistrée.");
            continue;
        }
        if (*jour < aujourdhui) continue;
        if (!vues.insert(*jour).second) {
            avertissements.push_back(dite + ": date déjà fermée plus haut, non enregistrée.");
            continue;
        }
        lignes.push_back({*jour, std::move(date), std::move(libelle)});
    }
    std::sort(lignes.begin(), lignes.end(),
              [](const Ligne& a, const Ligne& b) { return a.jour < b.jour; });
    if (lignes.size() > horaires::MAX_FERMETURES) {
        avertissements.push_back(
            std::to_string(lignes.size() - horaires::MAX_FERMETURES) + " fermetures après le " +
            lignes[horaires::MAX_FERMETURES - 1].date +
            " non enregistrées : " + std::to_string(horaires::MAX_FERMETURES) + " au plus.");
        lignes.resize(horaires::MAX_FERMETURES);
    }
    Json fermetures = Json::array();
    for (auto& l : lignes)
        fermetures.push_back({{"date", std::move(l.date)}, {"libelle", std::move(l.libelle)}});
    return fermetures;
}

}  // namespace

Json vue_horaires(const Json& h) {
    Json semaine = Json::array();
    for (std::size_t i = 0; i < horaires::JOURS.size(); ++i) {
        const std::string n = std::to_string(i);
        const Json& plage = h[n];
        bool ouvert = plage.is_array() && plage.size() == 2;
        Json jour = {{"i", n},           {"jour", horaires::nom_jour(i)},
                     {"ouvert", ouvert}, {"debut", ""},
                     {"fin", ""},        {"debut2", ""},
                     {"fin2", ""}};
        if (ouvert) {
            jour["debut"] = plage[0];
            jour["fin"] = plage[1];
            if (h.contains("pauses") && h["pauses"].contains(n)) {
                jour["fin"] = h["pauses"][n][0];
                jour["debut2"] = h["pauses"][n][1];
                jour["fin2"] = plage[1];
            }
        }
        semaine.push_back(std::move(jour));
    }
    return {{"semaine", std::move(semaine)},
            {"fermetures", h.value("fermetures", Json::array())},
            {"max_libelle", horaires::MAX_LIBELLE}};
}

void reglages_horaires(Contexte& ctx, Echange& e) {
    std::vector<std::string> avertissements;
    Json brut = Json::object();
    for (std::size_t i = 0; i < horaires::JOURS.size(); ++i) lire_jour(e, i, brut, avertissements);
    const auto aujourdhui = std::chrono::floor<std::chrono::days>(ctx.horloge());
    brut["fermetures"] = lire_fermetures(e, aujourdhui, avertissements);
    ctx.store->set_param("horaires", horaires::normaliser(brut));
    e.session().flash("ok", "Horaires enregistrés.");
    for (std::size_t i = 0; i < avertissements.size() && i < MAX_AVERTISSEMENTS; ++i)
        e.session().flash("alerte", avertissements[i]);
    if (avertissements.size() > MAX_AVERTISSEMENTS)
        e.session().flash("alerte", "Et " +
                                        std::to_string(avertissements.size() - MAX_AVERTISSEMENTS) +
                                        " autres avertissements.");
    e.rediriger("/reglages?onglet=horaires");
}

}  // namespace velk::pages
