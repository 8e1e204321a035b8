// Dashboard figures and the message export: read-only, no lock. Each query
// sees what was committed when it began, so figures of one call may differ
// by a message stored meanwhile.
#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <vector>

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

long long compter(Connexion& cx, std::string_view sql, const std::string& debut) {
    Instruction st(cx, sql);
    if (st.parametre("?1")) st.lier(1, debut);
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

Json serie(Connexion& cx, const std::string& debut, Instant maintenant, int jours) {
    std::map<std::string, std::array<long long, 3>, std::less<>> par_jour;
    Instruction st(cx,
                   "SELECT substr(cree, 1, 10), auteur, COUNT(*) FROM messages "
                   "WHERE cree >= ? AND auteur IN ('client', 'agent', 'technicien') GROUP BY 1, 2");
    st.lier(1, debut);
    while (st.ligne_suivante()) {
        std::string auteur = st.texte(1);
        int k = auteur == "client" ? 0 : auteur == "agent" ? 1 : 2;
        par_jour[st.texte(0)][k] = st.entier(2);
    }
    Json liste = Json::array();
    auto aujourdhui = floor<days>(maintenant);
    for (int i = jours - 1; i >= 0; --i) {
        std::string jour = temps::formater_date(Instant{aujourdhui - days{i}});
        auto it = par_jour.find(jour);
        std::array<long long, 3> n = it == par_jour.end() ? std::array<long long, 3>{} : it->second;
        liste.push_back({{"jour", jour}, {"recus", n[0]}, {"agent", n[1]}, {"equipe", n[2]}});
    }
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

    auto compte_auteur = [&](const char* auteur) {
        Instruction st(*cx, "SELECT COUNT(*) FROM messages WHERE cree >= ? AND auteur = ?");
        st.lier_tout(debut, auteur).ligne_suivante();
        return st.entier(0);
    };
    long long recus = compte_auteur("client");
    long long conversations = compter(*cx,
                                      "SELECT COUNT(DISTINCT conversation_id) FROM messages WHERE "
                                      "cree >= ?1 AND auteur = 'client'",
                                      debut);
    long long transferees = compter(*cx,
                                    "SELECT COUNT(DISTINCT conversation_id) FROM evenements "
                                    "WHERE type IN ('transfert', 'reprise') AND cree >= ?1",
                                    debut);
    long long resolues = std::max(conversations - transferees, 0LL);
    Json taux = conversations ? Json(arrondi_pair(100 * resolues, conversations)) : Json(nullptr);
    long long reponses_agent = compte_auteur("agent");
    long long reponses_equipe = compte_auteur("technicien");
    long long en_attente =
        compter(*cx, "SELECT COUNT(*) FROM conversations WHERE etat = 'humain'", debut);

    Instruction motifs(*cx,
                       "SELECT COALESCE(motif, 'autre') AS motif, COUNT(*) AS n FROM evenements "
                       "WHERE type = 'transfert' AND cree >= ? GROUP BY 1 ORDER BY n DESC, 1");
    motifs.lier(1, debut);
    Instruction employes(*cx,
                         "SELECT u.nom, COUNT(*) AS reponses FROM messages m "
                         "JOIN utilisateurs u ON u.id = m.utilisateur_id "
                         "WHERE m.cree >= ? AND m.auteur = 'technicien' "
                         "GROUP BY u.id ORDER BY reponses DESC, u.nom");
    employes.lier(1, debut);

    Json r = Json::object();
    r["jours"] = jours;
    r["recus"] = recus;
    r["conversations"] = conversations;
    r["transferees"] = transferees;
    r["resolues_agent"] = resolues;
    r["taux_agent"] = taux;
    r["reponses_agent"] = reponses_agent;
    r["reponses_equipe"] = reponses_equipe;
    r["en_attente"] = en_attente;
    r["motifs"] = motifs.lignes();
    r["serie"] = serie(*cx, debut, instant, jours);
    r["delai_median_min"] = delai_median_min(*cx, debut);
    r["par_employe"] = employes.lignes();
    return r;
}

void Store::export_messages(int jours, const std::function<void(const Json&)>& par_ligne) const {
    verifier_jours(jours);
    const std::string debut = debut_fenetre(_horloge(), jours);
    long long apres = 0;
    while (true) {
        Json page;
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
            page = st.lignes();
        }
        for (auto& ligne : page) {
            apres = ligne["id"].get<long long>();
            ligne.erase("id");
            par_ligne(ligne);
        }
        if (static_cast<long long>(page.size()) < PAGE_EXPORT) return;
    }
}

Json Store::export_messages(int jours) const {
    Json liste = Json::array();
    export_messages(jours, [&](const Json& ligne) { liste.push_back(ligne); });
    return liste;
}

}  // namespace velk::store
