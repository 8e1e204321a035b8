// The opening hours tab: the week with an optional break per day, and the
// exceptional closures. The week is saved as normaliser keeps it; whatever it
// had to leave out is said in one warning per day or date, so nothing is
// dropped silently.
#include <optional>
#include <string>
#include <vector>

#include "app/pages/reglages.h"
#include "app/pages/reglages_outils.h"
#include "app/server/web.h"
#include "commun/temps.h"
#include "commun/texte.h"
#include "horaires/horaires.h"

namespace velk::app {

namespace {

// One range as typed in the form.
struct Saisie {
    // Text as typed, trimmed but not rewritten, so that warnings can quote it and the raw week can
    // store it.
    std::string debut, fin;

    // True only when both ends are blank. A range with one end filled goes on to lue(), which
    // refuses it, so the user gets a warning.
    bool vide() const { return debut.empty() && fin.empty(); }
    // Gives the range in minutes, or nullopt when an end cannot be read or the start is not
    // strictly before the end. 09:00 to 09:00 is refused, and so is 22:00 to 02:00: a range cannot
    // cross midnight.
    std::optional<std::pair<std::chrono::minutes, std::chrono::minutes>> lue() const {
        auto d = horaires::_heure(debut);
        auto f = horaires::_heure(fin);
        if (!d || !f || *d >= *f) return std::nullopt;
        return std::pair{*d, *f};
    }
    // Shows a blank end as dashes, so a half-filled range reads "08:00 → --:--" in the warning.
    std::string dite() const {
        return (debut.empty() ? "--:--" : debut) + " → " + (fin.empty() ? "--:--" : fin);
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
    // An unticked day adds nothing to the raw week, and hours still typed in its fields are
    // ignored without a warning.
    if (e.champ("ouvert_" + n).empty()) return;
    const std::string jour = horaires::nom_jour(i);
    Saisie matin = saisie(e, "debut_" + n, "fin_" + n);
    auto premiere = matin.lue();
    if (!premiere) {
        // Without a valid first range the day stays closed, even if the second range is fine,
        // because the second is judged against the end of the first.
        avertissements.push_back(jour + " : " + matin.dite() +
                                 " n'est pas une plage possible, jour enregistré fermé.");
        return;
    }
    // Stored before the second range is looked at, so both early returns below leave the day open
    // on its first range alone.
    brut[n] = Json::array({matin.debut, matin.fin});
    Saisie apres = saisie(e, "debut2_" + n, "fin2_" + n);
    if (apres.vide()) return;
    auto seconde = apres.lue();
    // After 08:00 to 12:00, a second range starting at 11:00 is refused, but one starting at 12:00
    // is accepted. The test on `seconde` must come first, as the comparison dereferences it.
    if (!seconde || seconde->first < premiere->second) {
        avertissements.push_back(jour + " : " + apres.dite() +
                                 " n'est pas une seconde plage possible après " + matin.fin +
                                 ", enregistré " + matin.dite() + " seulement.");
        return;
    }
    // Replaces the first range with the whole span. 08:00 to 12:00 and 14:00 to 18:00 give the
    // span 08:00 to 18:00, and the pause 12:00 to 14:00 is stored under the same day key.
    brut[n] = Json::array({matin.debut, apres.fin});
    // Two ranges that touch make one day without a break.
    if (seconde->first > premiere->second)
        brut["pauses"][n] = Json::array({matin.fin, apres.debut});
}

// Pairs dates and labels by their position in the form, so the two fields must be sent in the same
// row order. Rows are kept in that order, and duplicate dates are not merged here.
Json lire_fermetures(const Echange& e, std::vector<std::string>& avertissements) {
    std::vector<std::string> dates = e.champs("fermeture_date");
    std::vector<std::string> libelles = e.champs("fermeture_libelle");
    Json fermetures = Json::array();
    for (std::size_t i = 0; i < dates.size(); ++i) {
        std::string date = texte::rogner(dates[i]);
        // If fewer labels than dates arrive, the remaining dates get an empty label instead of
        // reading past the end.
        std::string libelle = i < libelles.size() ? texte::rogner(libelles[i]) : "";
        if (date.empty() && libelle.empty()) continue;  // a blank row
        // A label without a date also lands here, since only rows blank on both sides were
        // skipped, so the user learns that the closure was not saved.
        if (!temps::lire_date(date)) {
            avertissements.push_back("Fermeture « " + texte::couper(date, 20) + " » " +
                                     (libelle.empty() ? "" : "(" + libelle + ") ") +
                                     ": date impossible, non enregistrée.");
            continue;
        }
        fermetures.push_back({{"date", date}, {"libelle", libelle}});
    }
    return fermetures;
}

}  // namespace

// Does the reverse of lire_jour: turns the saved week back into the form's two ranges per day. h
// needs a key for every day, closed ones included, because operator[] on a const Json does not add
// a missing one.
Json vue_horaires(const Json& h) {
    Json semaine = Json::array();
    for (std::size_t i = 0; i < horaires::JOURS.size(); ++i) {
        const std::string n = std::to_string(i);
        const Json& plage = h[n];
        // Only a two-element array counts as open; any other value shows the day as closed with
        // blank fields.
        bool ouvert = plage.is_array() && plage.size() == 2;
        Json jour = {{"i", n},           {"jour", horaires::nom_jour(i)},
                     {"ouvert", ouvert}, {"debut", ""},
                     {"fin", ""},        {"debut2", ""},
                     {"fin2", ""}};
        if (ouvert) {
            jour["debut"] = plage[0];
            jour["fin"] = plage[1];
            if (h.contains("pauses") && h["pauses"].contains(n)) {
                // The pause splits the span again: 08:00 to 18:00 with a pause from 12:00 to 14:00
                // shows as 08:00 to 12:00 and 14:00 to 18:00. The day's closing time moves to the
                // second range.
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

// Saves the whole tab at once: the week is rebuilt from the form alone, so a day or closure absent
// from the request is absent from what is saved.
void reglages_horaires(Contexte& ctx, Echange& e) {
    std::vector<std::string> avertissements;
    Json brut = Json::object();
    for (std::size_t i = 0; i < horaires::JOURS.size(); ++i) lire_jour(e, i, brut, avertissements);
    brut["fermetures"] = lire_fermetures(e, avertissements);
    ctx.store->set_param("horaires", horaires::normaliser(brut));
    // Comes after the save, so the new week is already in the store when the pipeline is
    // reconfigured.
    ctx.pipeline->reconfigurer();
    e.session().flash("ok", "Horaires enregistrés.");
    // Warnings follow the success message and do not replace it, because the valid part of the
    // form has been saved.
    for (const auto& a : avertissements) e.session().flash("alerte", a);
    e.rediriger("/reglages?onglet=horaires");
}

}  // namespace velk::app
