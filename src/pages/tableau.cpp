/*
 * Assembles the dashboard from the store: one statistics record for the chosen period feeds the
 * chart, the motives and the headline figures, while waiting conversations, the month's billing
 * and the assistance figures are queried apart. The helpers turn raw counts into drawing units,
 * percentages and French labels before the template sees them. The chart's scale is computed once,
 * then used for the columns and also given to the page.
 */
#include "pages/tableau.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "pages/format_xlsx.h"
#include "pages/libelles.h"
#include "pages/mois_export.h"
#include "pages/vue_console.h"
#include "store/store.h"
#include "web/web.h"

namespace velk::pages {

namespace {

constexpr int JOURS_DEFAUT = 30;
constexpr std::size_t MAX_ATTENTE = 6;
constexpr int MOIS_PROPOSES = 12;
constexpr int MOIS_COCHES = 3;

// Drawing units of the daily chart; the SVG stretches to its box.
constexpr long long LARGEUR_JOUR = 10;
constexpr long long HAUTEUR_GRAPHIQUE = 200;

// An absent value equals none of the three, so it falls back to 30 like any other number; the
// statistics query receives 7, 30 or 90 and nothing else.
int lire_jours(const Echange& e) {
    auto j = e.requete_entier("jours");
    return j == 7 || j == 30 || j == 90 ? static_cast<int>(*j) : JOURS_DEFAUT;
}

// "2025-03-10" -> "10/03".
std::string jour_court(const Json& jour) {
    // A date that is not ten characters long is shown as it stands.
    const std::string date = jour["jour"].get<std::string>();
    return date.size() == 10 ? date.substr(8, 2) + "/" + date.substr(5, 2) : date;
}

long long total_jour(const Json& jour) {
    return jour["recus"].get<long long>() + jour["agent"].get<long long>() +
           jour["equipe"].get<long long>();
}

// The scale is the busiest day's total. It starts at 1 because colonnes divides by it, and a
// period without messages would otherwise divide by zero.
long long calculer_maxi(const Json& serie) {
    long long maxi = 1;
    for (const auto& jour : serie) maxi = std::max(maxi, total_jour(jour));
    return maxi;
}

// One stacked column per day: customer messages at the bottom, then the
// agent's answers, then the team's, on the scale of `maxi`.
Json colonnes(const Json& serie, long long maxi) {
    Json liste = Json::array();
    long long x = 0;
    for (const auto& jour : serie) {
        // Of the day's 10 units the column takes 8, leaving one free on each side.
        Json col = {{"x", x + 1}, {"largeur", LARGEUR_JOUR - 2}};
        // SVG heights count downward, so the stack starts at 200 and each part moves the base up
        // by its own height.
        long long bas = HAUTEUR_GRAPHIQUE;
        for (const char* cle : {"recus", "agent", "equipe"}) {
            // With a scale of 8, a day of 3, 2 and 1 messages gives heights 75, 50 and 25, at y
            // 125, 75 and 50. Division rounds down, so the parts together cannot exceed 200 as
            // long as maxi is at least the day's total.
            long long h = jour[cle].get<long long>() * HAUTEUR_GRAPHIQUE / maxi;
            bas -= h;
            col[std::string("y_") + cle] = bas;
            col[std::string("h_") + cle] = h;
        }
        col["libelle"] = jour_court(jour) + " : " + std::to_string(jour["recus"].get<long long>()) +
                         " reçus, " + std::to_string(jour["agent"].get<long long>()) + " agent, " +
                         std::to_string(jour["equipe"].get<long long>()) + " équipe";
        liste.push_back(std::move(col));
        x += LARGEUR_JOUR;
    }
    return liste;
}

Json motifs_pour_page(const Json& motifs) {
    // Bar widths are percentages of the largest motive: counts of 8 and 3 give 100 and 37.
    // Starting at 1 keeps the divisor above zero when the counts are all zero.
    long long plus_grand = 1;
    for (const auto& m : motifs) plus_grand = std::max(plus_grand, m["n"].get<long long>());
    Json liste = Json::array();
    for (const auto& m : motifs) {
        // A motive that is not text, null included, is shown under "autre".
        const std::string code = m["motif"].is_string() ? m["motif"].get<std::string>() : "autre";
        liste.push_back({{"motif", code},
                         {"n", m["n"]},
                         {"libelle", libelle_motif(code)},
                         {"largeur", m["n"].get<long long>() * 100 / plus_grand}});
    }
    return liste;
}

// A figure that is not a number, such as null, becomes a dash with no unit; a fractional one loses
// its decimals.
std::string chiffre_ou_tiret(const Json& v, const std::string& unite) {
    return v.is_number() ? std::to_string(v.get<long long>()) + " " + unite : "—";
}

// Meta's pricing categories as the shop reads them.
constexpr std::pair<std::string_view, std::string_view> LIBELLES_TARIFS[] = {
    {"service", "Service (réponses aux clients)"},
    {"utility", "Utilitaire (suivi, confirmations)"},
    {"marketing", "Marketing"},
    {"marketing_lite", "Marketing léger"},
    {"authentication", "Authentification"},
    {"authentication_international", "Authentification internationale"},
    {"authentication-international", "Authentification internationale"},
    {"referral_conversion", "Arrivée par une publicité"},
};

// A code the table does not list is shown as received, so a new category still appears in the
// billing.
std::string libelle_tarif(const Json& categorie) {
    if (!categorie.is_string()) return "Sans catégorie indiquée par Meta";
    std::string c = categorie.get<std::string>();
    for (const auto& [code, libelle] : LIBELLES_TARIFS)
        if (code == c) return std::string(libelle);
    return c;
}

Json facturation_pour_page(const Json& lignes) {
    Json liste = Json::array();
    for (const auto& l : lignes)
        liste.push_back({{"libelle", libelle_tarif(l["categorie"])},
                         {"distribues", l["distribues"]},
                         {"facturables", l["facturables"]}});
    return liste;
}

Json periodes(int jours) {
    Json liste = Json::array();
    // These must stay the values lire_jours accepts: a link with another number would open the
    // default period.
    for (int j : {7, 30, 90})
        liste.push_back(
            {{"valeur", j}, {"lien", "/?jours=" + std::to_string(j)}, {"actif", j == jours}});
    return liste;
}

// The months the workbook export offers, the latest first; the last three
// checked.
Json mois_export(Instant maintenant) {
    Json liste = Json::array();
    int rang = 0;
    for (const auto& m : derniers_mois(maintenant, MOIS_PROPOSES))
        liste.push_back({{"code", m.code}, {"nom", m.nom}, {"coche", rang++ < MOIS_COCHES}});
    return liste;
}

}  // namespace

void tableau(Contexte& ctx, Echange& e) {
    const int jours = lire_jours(e);
    const Json stats = ctx.store->statistiques(jours);
    const long long maxi = calculer_maxi(stats["serie"]);

    Json attente = Json::array();
    // The limit is applied here and not in the query: conversations past the sixth are left out,
    // in the order the store returns them.
    for (const auto& c : ctx.store->conversations("", "equipe")) {
        if (attente.size() == MAX_ATTENTE) break;
        attente.push_back(vue_conversation(c, ctx.horloge()));
    }
    // A reference into stats, which must stay alive and unchanged until the values are built. The
    // first and last day are read only when the series has one, since front and back need a
    // non-empty array.
    const Json& serie = stats["serie"];
    // Without a signed-in user this is false. It also decides whether the export months are
    // listed: others get an empty list.
    const bool est_admin = e.moi() && (*e.moi())["role"] == "admin";
    const Json facturation = facturation_pour_page(ctx.store->facturation_du_mois());

    // The assistance figures start at the first of the month: from "2025-03-10 14:05:00" the first
    // eight characters keep "2025-03-", which gives "2025-03-01 00:00:00".
    Json valeurs = {
        {"titre", "Tableau de bord"},
        {"section", "tableau"},
        {"classe_page", "page-tableau"},
        {"stats", stats},
        {"maxi", maxi},
        {"jours", jours},
        {"attente", attente},
        {"a_attente", !attente.empty()},
        {"periodes", periodes(jours)},
        {"taux_texte", chiffre_ou_tiret(stats["taux_agent"], "%")},
        {"delai_texte", chiffre_ou_tiret(stats["delai_median_min"], "min")},
        {"motifs_vue", motifs_pour_page(stats["motifs"])},
        {"a_motifs", !stats["motifs"].empty()},
        {"a_employes", !stats["par_employe"].empty()},
        {"colonnes", colonnes(serie, maxi)},
        {"graphique_largeur", static_cast<long long>(serie.size()) * LARGEUR_JOUR},
        {"graphique_hauteur", HAUTEUR_GRAPHIQUE},
        {"premier_jour", serie.empty() ? "" : jour_court(serie.front())},
        {"dernier_jour", serie.empty() ? "" : jour_court(serie.back())},
        {"est_admin", est_admin},
        {"facturation", facturation},
        {"a_facturation", !facturation.empty()},
        {"tableur", format_xlsx::disponible()},
        {"mois_export", est_admin ? mois_export(ctx.horloge()) : Json::array()},
        // This month's, whatever the period chosen: the model's cost is billed by month.
        {"assistance",
         ctx.store->chiffres_assistance(ctx.store->maintenant().substr(0, 8) + "01 00:00:00")},
    };
    e.page("tableau.html", std::move(valeurs));
}

}  // namespace velk::pages
