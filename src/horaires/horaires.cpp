/*
 * Reads a weekly timetable from JSON and answers from it: whether a moment falls in opening hours,
 * when the next opening comes, and how to say it in French. The raw map goes through lire on each
 * call, so no parsed state is kept and unusable entries are left out instead of raising errors.
 * Weekly hours are then looked up by weekday, after the dated closures, which take precedence.
 * normaliser writes the same reading back as JSON, and situation combines ouvert and
 * prochaine_ouverture into one sentence.
 */
#include "horaires/horaires.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commun/texte.h"

namespace velk::horaires {

using namespace std::chrono;

namespace {

constexpr std::array<std::string_view, 12> MOIS = {"janvier",   "février", "mars",     "avril",
                                                   "mai",       "juin",    "juillet",  "août",
                                                   "septembre", "octobre", "novembre", "décembre"};

// Minutes after midnight, debut before fin; ouvert treats the end as excluded.
struct Plage {
    minutes debut;
    minutes fin;
};

struct Jour {
    Plage plage;
    std::optional<Plage> pause;  // strictly inside plage
};

struct Fermeture {
    local_days date;
    std::string libelle;
};

struct Horaires {
    // Index 0 is Monday, as temps::jour_semaine counts; an empty entry is a closed day.
    std::array<std::optional<Jour>, 7> semaine;
    std::vector<Fermeture> fermetures;  // by date, one per date
};

// Any shape but an array led by two time strings gives nothing, so the null that normaliser writes
// for a closed day reads back as closed. Elements past the second are ignored.
std::optional<Plage> lire_plage(const Json& valeur) {
    if (!valeur.is_array() || valeur.size() < 2) return std::nullopt;
    if (!valeur[0].is_string() || !valeur[1].is_string()) return std::nullopt;
    auto debut = _heure(valeur[0].get_ref<const std::string&>());
    auto fin = _heure(valeur[1].get_ref<const std::string&>());
    // One slot per day and none across midnight: an inverted or empty slot is closed.
    if (!debut || !fin || *debut >= *fin) return std::nullopt;
    return Plage{*debut, *fin};
}

// For a day of 08:00 to 18:00, a break of 12:00 to 14:00 is kept and one of 08:00 to 09:00 is
// dropped. en_clair relies on this: it cuts the day at the break into two slots, neither of them
// empty.
std::optional<Plage> lire_pause(const Json& brut, const std::string& jour, const Plage& plage) {
    auto pauses = brut.find("pauses");
    if (pauses == brut.end() || !pauses->is_object()) return std::nullopt;
    auto it = pauses->find(jour);
    if (it == pauses->end()) return std::nullopt;
    auto pause = lire_plage(*it);
    // A break touching either end is no break but a shorter day: left out.
    if (!pause || pause->debut <= plage.debut || pause->fin >= plage.fin) return std::nullopt;
    return pause;
}

std::vector<Fermeture> lire_fermetures(const Json& brut) {
    std::vector<Fermeture> fermetures;
    auto liste = brut.find("fermetures");
    if (liste == brut.end() || !liste->is_array()) return fermetures;
    for (const Json& f : *liste) {
        if (!f.is_object() || !f.contains("date") || !f["date"].is_string()) continue;
        auto date = temps::lire_date(f["date"].get_ref<const std::string&>());
        if (!date) continue;
        // The label is optional: without a usable one the closure still counts. Trimming comes
        // before the cut so that leading blanks do not use up MAX_LIBELLE.
        std::string libelle;
        if (auto l = f.find("libelle"); l != f.end() && l->is_string())
            libelle = texte::couper(texte::rogner(texte::valide_utf8(l->get<std::string>())),
                                    MAX_LIBELLE);
        fermetures.push_back({*date, std::move(libelle)});
    }
    // The first of each date wins.
    std::stable_sort(fermetures.begin(), fermetures.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    // unique merges neighbours only, so it needs the sort; the binary search in ferme_le needs it
    // too.
    auto fin = std::unique(fermetures.begin(), fermetures.end(),
                           [](const auto& a, const auto& b) { return a.date == b.date; });
    fermetures.erase(fin, fermetures.end());
    // The list is sorted by now, so the cut drops the latest dates.
    if (fermetures.size() > MAX_FERMETURES) fermetures.resize(MAX_FERMETURES);
    return fermetures;
}

// Reads any raw map the same lenient way, so that every function stays total
// even when handed a schedule that was never normalised.
Horaires lire(const Json& brut) {
    Horaires h;
    if (!brut.is_object()) return h;
    for (int j = 0; j < 7; ++j) {
        std::string cle = std::to_string(j);
        auto it = brut.find(cle);
        if (it == brut.end()) continue;
        if (auto plage = lire_plage(*it))
            h.semaine[j] = Jour{*plage, lire_pause(brut, cle, *plage)};
    }
    h.fermetures = lire_fermetures(brut);
    return h;
}

// The comparison looks at the date alone, so a key with an empty label finds its match.
bool ferme_le(const Horaires& h, local_days jour) {
    return std::binary_search(
        h.fermetures.begin(), h.fermetures.end(), Fermeture{jour, {}},
        [](const Fermeture& a, const Fermeture& b) { return a.date < b.date; });
}

// The day's opening hours when the team works that date at all.
const std::optional<Jour>& jour_de(const Horaires& h, local_days date) {
    // A static empty day lets both paths return a reference. The other one points into h, which
    // must outlive the result.
    static const std::optional<Jour> ferme;
    if (ferme_le(h, date)) return ferme;
    return h.semaine[temps::jour_semaine(Instant{date})];
}

// 485 minutes gives "08:05", a form that _heure reads back.
std::string hhmm(minutes m) {
    char tampon[8];
    std::snprintf(tampon, sizeof tampon, "%02d:%02d", static_cast<int>(m.count() / 60),
                  static_cast<int>(m.count() % 60));
    return tampon;
}

Json paire(const Plage& p) {
    return Json::array({hhmm(p.debut), hhmm(p.fin)});
}

std::string parle(minutes m) {
    return _h(hhmm(m));
}

std::string parle(const Plage& p) {
    return parle(p.debut) + " – " + parle(p.fin);
}

// "jeudi 7 août", and the year when asked.
std::string date_dite(local_days date, bool avec_annee) {
    year_month_day ymd{date};
    unsigned quantieme = static_cast<unsigned>(ymd.day());
    // 1 August 2025 gives "vendredi 1er août"; French uses the ordinal for the first of the month
    // alone.
    std::string dit = std::string(JOURS[temps::jour_semaine(Instant{date})]) + " " +
                      std::to_string(quantieme) + (quantieme == 1 ? "er " : " ") +
                      std::string(MOIS[static_cast<unsigned>(ymd.month()) - 1]);
    if (avec_annee) dit += " " + std::to_string(static_cast<int>(ymd.year()));
    return dit;
}

}  // namespace

std::string nom_jour(std::size_t i) {
    std::string nom(JOURS.at(i));
    nom[0] = static_cast<char>(nom[0] - 'a' + 'A');  // the names are ASCII-initial
    return nom;
}

// The braces follow the JSON library's rule: a list of pairs that each start with a string becomes
// an object, while {"08:00", "18:00"} stays an array.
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
    // Exactly one colon is allowed, with digits on both sides. Blanks around each part are trimmed
    // and a missing zero is accepted, so "8:5" means 08:05; "24:00" is refused, which makes 23:59
    // the latest closing time.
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
    // "08:00" gives "8 h", "09:30" gives "9 h 30" and "00:15" gives "0 h 15", since the last digit
    // of the hour is kept. Text without a colon counts as a whole hour.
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

// Writes back what lire understood: the seven day keys are always present, null when closed, and
// times are padded ("8:5" becomes "08:05"). Breaks and closures appear when there are some;
// unknown keys are dropped.
Json normaliser(const Json& brut) {
    Horaires lu = lire(brut);
    Json h = Json::object();
    Json pauses = Json::object();
    for (int j = 0; j < 7; ++j) {
        std::string cle = std::to_string(j);
        const auto& jour = lu.semaine[j];
        h[cle] = jour ? paire(jour->plage) : Json(nullptr);
        if (jour && jour->pause) pauses[cle] = paire(*jour->pause);
    }
    if (!pauses.empty()) h["pauses"] = std::move(pauses);
    if (!lu.fermetures.empty()) {
        Json fermetures = Json::array();
        for (const auto& f : lu.fermetures)
            fermetures.push_back(
                {{"date", temps::formater_date(Instant{f.date})}, {"libelle", f.libelle}});
        h["fermetures"] = std::move(fermetures);
    }
    return h;
}

bool ouvert(const Json& h, Instant quand) {
    Horaires lu = lire(h);
    auto date = floor<days>(quand);
    const auto& jour = jour_de(lu, date);
    if (!jour) return false;
    auto moment = quand - date;
    // Start included, end excluded: with a break of 12:00 to 14:00, 12:00:00 is closed and
    // 14:00:00 is open again.
    auto dans = [&](const Plage& p) { return p.debut <= moment && moment < p.fin; };
    return dans(jour->plage) && !(jour->pause && dans(*jour->pause));
}

std::optional<Instant> prochaine_ouverture(const Json& h, Instant quand) {
    Horaires lu = lire(h);
    local_days aujourdhui = floor<days>(quand);
    // Eight candidates: today through the same weekday a week later, so that a
    // week with one slot already past today still finds it; each closure can
    // hide one open day, so it adds a week.
    const int dernier = 7 + 7 * static_cast<int>(lu.fermetures.size());
    for (int decalage = 0; decalage <= dernier; ++decalage) {
        local_days date = aujourdhui + days{decalage};
        const auto& jour = jour_de(lu, date);
        if (!jour) continue;
        // Strictly later than quand: at 10:00 on a day that opened at 08:00, the end of a break
        // still ahead is returned, even though the team is present. That is why situation asks
        // ouvert first. For later days this first test always succeeds.
        if (Instant ouverture = date + jour->plage.debut; ouverture > quand) return ouverture;
        if (jour->pause)
            if (Instant reprise = date + jour->pause->fin; reprise > quand) return reprise;
    }
    // Reached when no weekday has hours. Closures alone never lead here, as the search grows with
    // them: two closures give offsets 0 to 21.
    return std::nullopt;
}

// The weekly lines ignore closures, which are listed after them with their year, past dates
// included.
std::string en_clair(const Json& h) {
    Horaires lu = lire(h);
    std::string texte;
    for (int j = 0; j < 7; ++j) {
        texte += "- " + nom_jour(j) + " : ";
        const auto& jour = lu.semaine[j];
        if (!jour)
            texte += "fermé";
        else if (!jour->pause)
            texte += parle(jour->plage);
        else
            texte += parle(Plage{jour->plage.debut, jour->pause->debut}) + " et " +
                     parle(Plage{jour->pause->fin, jour->plage.fin});
        if (j < 6) texte += '\n';
    }
    if (!lu.fermetures.empty()) texte += "\nFermetures exceptionnelles :";
    for (const auto& f : lu.fermetures) {
        texte += "\n- " + date_dite(f.date, true);
        if (!f.libelle.empty()) texte += " : " + f.libelle;
    }
    return texte;
}

std::string situation(const Json& h, Instant quand) {
    if (ouvert(h, quand)) return "Équipe : présente en ce moment.";
    auto retour = prochaine_ouverture(h, quand);
    if (!retour) return "Équipe : absente (aucun horaire d'ouverture renseigné).";
    auto jour_retour = floor<days>(*retour);
    auto jour_quand = floor<days>(quand);
    // A return within seven days is named by its weekday, including the same weekday next week:
    // seen from Thursday 7 August, the 14th is "jeudi" and the 21st is "jeudi 21 août".
    std::string jour;
    if (jour_retour == jour_quand)
        jour = "aujourd'hui";
    else if (jour_retour == jour_quand + days{1})
        jour = "demain";
    else if (jour_retour <= jour_quand + days{7})
        jour = JOURS[temps::jour_semaine(*retour)];
    else
        jour = date_dite(jour_retour, false);
    // Opening times are whole minutes, so the cast from seconds loses nothing.
    return "Équipe : absente, de retour " + jour + " à " +
           parle(duration_cast<minutes>(*retour - jour_retour)) + ".";
}

}  // namespace velk::horaires
