// Dashboard figures and the message export: read-only, no lock, no common
// transaction. The message figures come from one pass and agree with each
// other; an event stored between two queries may show in some figures only.
#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "commun/texte.h"

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

using namespace std::chrono;

// A century of days is far beyond any dashboard period; anything outside is a bad call.
constexpr int MAX_JOURS = 36'600;

// Export rows are read in pages so that no read lock is held while the
// caller writes a row out; a slow download must never block writers.
constexpr long long PAGE_EXPORT = 2'000;

void verifier_jours(int jours) {
    if (jours < 0 || jours > MAX_JOURS) throw std::invalid_argument("période invalide");
}

long long compter(Connexion& cx, std::string_view sql, const std::string& debut = {}) {
    Instruction st(cx, sql);
    if (!debut.empty()) st.lier(1, debut);
    st.ligne_suivante();
    return st.entier(0);
}

// Nearest whole number of num / den (den > 0, num >= 0), halves to even, exactly.
long long arrondi_pair(long long num, long long den) {
    long long q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && q % 2 != 0)) ++q;
    return q;
}

// Delay between each transfer of the window and the first team reply at or
// after it (same second included), in whole seconds. Replies that follow a
// transfer of the window are themselves in the window, so one pass over the
// window's events, newest first per conversation, finds them all.
std::vector<long long> delais_secondes(Connexion& cx, const std::string& debut) {
    Instruction st(cx,
                   "SELECT CAST(round((julianday(reponse) - julianday(cree)) * 86400) AS INTEGER) "
                   "FROM (SELECT type, cree, MIN(CASE WHEN type = 'reponse_equipe' THEN cree END) "
                   "OVER (PARTITION BY conversation_id ORDER BY cree DESC) AS reponse "
                   "FROM evenements WHERE type IN ('transfert', 'reponse_equipe') AND cree >= ?1) "
                   "WHERE type = 'transfert' AND reponse IS NOT NULL");
    st.lier(1, debut);
    std::vector<long long> delais;
    while (st.ligne_suivante()) delais.push_back(st.entier(0));
    return delais;
}

Json delai_median_min(Connexion& cx, const std::string& debut) {
    auto delais = delais_secondes(cx, debut);
    if (delais.empty()) return nullptr;
    // For an even count, the higher of the two middle delays.
    auto milieu = delais.begin() + static_cast<long>(delais.size() / 2);
    std::nth_element(delais.begin(), milieu, delais.end());
    return arrondi_pair(std::max(*milieu, 0LL), 60);
}

// The window's customer, agent and team messages, read in one pass: a
// dashboard view scans the window once instead of once per figure, and all
// its message figures agree with each other.
struct Activite {
    enum { CLIENT, AGENT, EQUIPE };
    std::map<std::string, std::array<long long, 3>, std::less<>> par_jour;
    std::array<long long, 3> total{};
    std::unordered_set<long long> conversations_client;
    std::map<long long, long long> par_utilisateur;
};

Activite lire_activite(Connexion& cx, const std::string& debut) {
    Instruction st(cx,
                   "SELECT substr(cree, 1, 10), CASE auteur WHEN 'client' THEN 0 "
                   "WHEN 'agent' THEN 1 ELSE 2 END, conversation_id, utilisateur_id "
                   "FROM messages WHERE cree >= ? AND auteur IN ('client', 'agent', 'technicien')");
    st.lier(1, debut);
    Activite a;
    std::array<long long, 3>* jour = nullptr;
    std::string jour_courant;
    while (st.ligne_suivante()) {
        // Rows come mostly in time order: look the day up only when it changes.
        if (!jour || st.vue(0) != jour_courant) {
            jour_courant = st.vue(0);
            jour = &a.par_jour[jour_courant];
        }
        auto k = static_cast<std::size_t>(st.entier(1));
        ++(*jour)[k];
        ++a.total[k];
        if (k == Activite::CLIENT)
            a.conversations_client.insert(st.entier(2));
        else if (k == Activite::EQUIPE && !st.est_nul(3))
            ++a.par_utilisateur[st.entier(3)];
    }
    return a;
}

Json serie(const Activite& a, Instant maintenant, int jours) {
    Json liste = Json::array();
    auto aujourdhui = floor<days>(maintenant);
    for (int i = jours - 1; i >= 0; --i) {
        std::string jour = temps::formater_date(Instant{aujourdhui - days{i}});
        auto it = a.par_jour.find(jour);
        auto n = it == a.par_jour.end() ? std::array<long long, 3>{} : it->second;
        liste.push_back({{"jour", jour},
                         {"recus", n[Activite::CLIENT]},
                         {"agent", n[Activite::AGENT]},
                         {"equipe", n[Activite::EQUIPE]}});
    }
    return liste;
}

// One record per user, so namesakes stay apart; replies whose user row is
// gone are left out.
Json par_employe(Connexion& cx, const Activite& a) {
    struct Ligne {
        std::string nom;
        long long id, reponses;
    };
    std::vector<Ligne> lignes;
    Instruction st(cx, "SELECT id, nom FROM utilisateurs");
    while (st.ligne_suivante()) {
        auto it = a.par_utilisateur.find(st.entier(0));
        if (it != a.par_utilisateur.end()) lignes.push_back({st.texte(1), it->first, it->second});
    }
    std::sort(lignes.begin(), lignes.end(), [](const Ligne& x, const Ligne& y) {
        return std::tie(y.reponses, x.nom, x.id) < std::tie(x.reponses, y.nom, y.id);
    });
    Json liste = Json::array();
    for (const auto& l : lignes)
        liste.push_back({{"nom", velk::texte::valide_utf8(l.nom)}, {"reponses", l.reponses}});
    return liste;
}

// Start of the window: 00:00:00 on the day `jours` days before today.
std::string debut_fenetre(Instant maintenant, int jours) {
    return temps::formater_date(Instant{floor<days>(maintenant) - days{jours}}) + " 00:00:00";
}

}  // namespace

Json Store::statistiques(int jours) const {
    verifier_jours(jours);
    const Instant instant = _horloge();
    const std::string debut = debut_fenetre(instant, jours);
    auto cx = _cx();

    const Activite activite = lire_activite(*cx, debut);
    const long long conversations = static_cast<long long>(activite.conversations_client.size());
    long long transferees = compter(*cx,
                                    "SELECT COUNT(DISTINCT conversation_id) FROM evenements "
                                    "WHERE type IN ('transfert', 'reprise') AND cree >= ?1",
                                    debut);
    long long resolues = std::max(conversations - transferees, 0LL);
    Json taux = conversations ? Json(arrondi_pair(100 * resolues, conversations)) : Json(nullptr);
    long long en_attente = compter(*cx, "SELECT COUNT(*) FROM conversations WHERE etat = 'humain'");
    Instruction motifs(*cx,
                       "SELECT COALESCE(motif, 'autre') AS motif, COUNT(*) AS n FROM evenements "
                       "WHERE type = 'transfert' AND cree >= ? GROUP BY 1 ORDER BY n DESC, 1");
    motifs.lier(1, debut);

    Json r = Json::object();
    r["jours"] = jours;
    r["recus"] = activite.total[Activite::CLIENT];
    r["conversations"] = conversations;
    r["transferees"] = transferees;
    r["resolues_agent"] = resolues;
    r["taux_agent"] = taux;
    r["reponses_agent"] = activite.total[Activite::AGENT];
    r["reponses_equipe"] = activite.total[Activite::EQUIPE];
    r["en_attente"] = en_attente;
    r["motifs"] = motifs.lignes();
    r["serie"] = serie(activite, instant, jours);
    r["delai_median_min"] = delai_median_min(*cx, debut);
    r["par_employe"] = par_employe(*cx, activite);
    return r;
}

void Store::export_messages(int jours, const std::function<void(const Json&)>& par_ligne) const {
    verifier_jours(jours);
    const std::string debut = debut_fenetre(_horloge(), jours);
    long long apres = 0;
    for (bool suite = true; suite;) {
        std::vector<Json> page;
        {
            auto cx = _cx();
            Instruction st(*cx,
                           "SELECT m.id, m.cree AS date, c.telephone, c.prenom, m.auteur, "
                           "COALESCE(u.nom, '') AS employe, m.texte FROM messages m "
                           "JOIN conversations c ON c.id = m.conversation_id "
                           "LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
                           "WHERE m.id > ? AND m.cree >= ? AND m.auteur <> 'systeme' "
                           "ORDER BY m.id LIMIT ?");
            st.lier_tout(apres, debut, PAGE_EXPORT);
            while (st.ligne_suivante()) {
                apres = st.entier(0);
                page.push_back(st.ligne(1));
            }
        }
        suite = static_cast<long long>(page.size()) == PAGE_EXPORT;
        for (const auto& ligne : page) par_ligne(ligne);
    }
}

Json Store::export_messages(int jours) const {
    Json liste = Json::array();
    export_messages(jours, [&](const Json& ligne) { liste.push_back(ligne); });
    return liste;
}

}  // namespace velk::store
