// The plainest way to get the search and the dashboard figures: one query
// straight over the stored rows per figure, no index of our own, no counter.
// The store must give exactly these results; the benchmarks time both.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commun/temps.h"
#include "store/sqlite.h"

namespace velk::store::reference {

// "%digits%" of a text written only with digits and the separators of a
// dictated number, its leading zeros dropped, when six digits or more remain.
inline std::optional<std::string> numero(const std::string& texte) {
    std::string chiffres;
    for (std::size_t i = 0; i < texte.size();) {
        if (texte.compare(i, 2, "\u00a0") == 0 || texte.compare(i, 3, "\u202f") == 0) {
            i += texte[i] == '\xc2' ? 2 : 3;
            continue;
        }
        const char c = texte[i++];
        if (c >= '0' && c <= '9')
            chiffres += c;
        else if (std::string_view(" \t+-.()/").find(c) == std::string_view::npos)
            return std::nullopt;
    }
    while (!chiffres.empty() && chiffres[0] == '0') chiffres.erase(0, 1);
    if (chiffres.size() < 6) return std::nullopt;
    return "%" + chiffres + "%";
}

// A text folded as the search compares it: plier, then the apostrophes a
// phone types read as the plain one.
inline std::string plie(const std::string& sql) {
    return "replace(replace(replace(replace(plier(" + sql +
           "), '\u2019', ''''), '\u2018', ''''), '\u02bc', ''''), '\u2032', '''')";
}

// The words of a search, cut at blanks; the search itself when it has none
// or is a number.
inline std::vector<std::string> mots(const std::string& texte) {
    std::vector<std::string> res;
    if (numero(texte)) return {texte};
    std::string mot;
    for (char c : texte + ' ') {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            mot += c;
        } else if (!mot.empty()) {
            res.push_back(mot);
            mot.clear();
        }
    }
    if (res.empty()) res.push_back(texte);
    return res;
}

// The conversation list for a search: the numbers holding the digits of a
// text that looks like one, and the conversations whose number, first name
// and user name hold every word of it, or one of whose messages does, each
// word by LIKE as it is or both sides folded; in list order (team first,
// latest change first, newest conversation first among equals), each with
// its latest message that is neither a note for the team nor the automatic
// away message.
inline Json recherche(Connexion& cx, const std::string& texte) {
    const auto m = mots(texte);
    std::string fiche, message;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const std::string p = "?" + std::to_string(i + 2);
        fiche += " AND (c.telephone LIKE " + p + " OR c.prenom LIKE " + p + " OR " +
                 plie("c.prenom") + " LIKE " + plie(p) + " OR c.username LIKE " + p + ")";
        message += " AND (texte LIKE " + p + " OR " + plie("texte") + " LIKE " + plie(p) + ")";
    }
    Instruction st(cx,
                   "SELECT p.*, d.texte AS dernier, d.auteur AS dernier_auteur, "
                   "(SELECT nom FROM utilisateurs WHERE id = d.utilisateur_id) AS dernier_nom "
                   "FROM (SELECT c.*, u.nom AS attribue_nom, b.nom AS boutique "
                   "FROM conversations c LEFT JOIN utilisateurs u ON u.id = c.attribue_a "
                   "LEFT JOIN boutiques b ON b.id = c.boutique_id WHERE c.telephone LIKE ?1 OR (1" +
                       fiche + ") OR c.id IN (SELECT conversation_id FROM messages WHERE 1" +
                       message +
                       ") ORDER BY c.etat = 'humain' DESC, c.maj DESC, c.id DESC LIMIT 300) p "
                       "LEFT JOIN messages d ON d.id = (SELECT MAX(id) FROM messages "
                       "WHERE conversation_id = p.id AND auteur NOT IN ('systeme', 'auto')) "
                       "ORDER BY p.etat = 'humain' DESC, p.maj DESC, p.id DESC");
    st.lier(1, numero(texte));
    for (std::size_t i = 0; i < m.size(); ++i) st.lier(static_cast<int>(i) + 2, "%" + m[i] + "%");
    return st.lignes();
}

inline Json statistiques(Connexion& cx, int jours, Instant maintenant) {
    using namespace std::chrono;
    const auto aujourdhui = floor<days>(maintenant);
    const std::string debut = temps::formater_date(Instant{aujourdhui - days{jours}}) + " 00:00:00";
    auto requete = [&](const char* sql) {
        auto st = std::make_unique<Instruction>(cx, sql);
        if (st->parametre("?1")) st->lier(1, debut);
        return st;
    };
    auto compter = [&](const char* sql) {
        auto st = requete(sql);
        st->ligne_suivante();
        return st->entier(0);
    };

    const long long conversations = compter(
        "SELECT COUNT(DISTINCT conversation_id) FROM messages "
        "WHERE auteur = 'client' AND cree >= ?1");
    const long long transferees = compter(
        "SELECT COUNT(DISTINCT conversation_id) FROM evenements "
        "WHERE type IN ('transfert', 'reprise') AND cree >= ?1");
    const long long resolues = std::max(conversations - transferees, 0LL);

    Json r = Json::object();
    r["jours"] = jours;
    r["recus"] = compter("SELECT COUNT(*) FROM messages WHERE auteur = 'client' AND cree >= ?1");
    r["conversations"] = conversations;
    r["transferees"] = transferees;
    r["resolues_agent"] = resolues;
    // Exact halves are exact in a double here; nearbyint rounds them to even.
    r["taux_agent"] =
        conversations
            ? Json(static_cast<long long>(std::nearbyint(100.0 * static_cast<double>(resolues) /
                                                         static_cast<double>(conversations))))
            : Json(nullptr);
    r["reponses_agent"] =
        compter("SELECT COUNT(*) FROM messages WHERE auteur = 'agent' AND cree >= ?1");
    r["reponses_equipe"] =
        compter("SELECT COUNT(*) FROM messages WHERE auteur = 'technicien' AND cree >= ?1");
    r["en_attente"] = compter("SELECT COUNT(*) FROM conversations WHERE etat = 'humain'");
    r["motifs"] = requete(
                      "SELECT COALESCE(motif, 'autre') AS motif, COUNT(*) AS n FROM evenements "
                      "WHERE type = 'transfert' AND cree >= ?1 GROUP BY 1 ORDER BY n DESC, 1")
                      ->lignes();

    std::map<std::string, Json> par_jour;
    auto jours_st = requete(
        "SELECT substr(cree, 1, 10), auteur, COUNT(*) FROM messages "
        "WHERE cree >= ?1 AND auteur IN ('client', 'agent', 'technicien') GROUP BY 1, 2");
    while (jours_st->ligne_suivante()) {
        auto auteur = jours_st->texte(1);
        par_jour[jours_st->texte(0)][auteur == "client"  ? "recus"
                                     : auteur == "agent" ? "agent"
                                                         : "equipe"] = jours_st->entier(2);
    }
    Json serie = Json::array();
    for (int i = jours - 1; i >= 0; --i) {
        std::string jour = temps::formater_date(Instant{aujourdhui - days{i}});
        Json n = par_jour.count(jour) ? par_jour[jour] : Json::object();
        serie.push_back({{"jour", jour},
                         {"recus", n.value("recus", 0LL)},
                         {"agent", n.value("agent", 0LL)},
                         {"equipe", n.value("equipe", 0LL)}});
    }
    r["serie"] = serie;

    // Each transfer's first team reply at or after it, found by a search in
    // that conversation's replies; delays in whole seconds, then minutes.
    std::map<long long, std::vector<std::pair<std::string, double>>> reponses;
    std::vector<std::tuple<long long, std::string, double>> transferts;
    auto ev = requete(
        "SELECT conversation_id, type, cree, julianday(cree) FROM evenements "
        "WHERE type IN ('transfert', 'reponse_equipe') AND cree >= ?1");
    while (ev->ligne_suivante()) {
        if (ev->texte(1) == "transfert")
            transferts.emplace_back(ev->entier(0), ev->texte(2), ev->reel(3));
        else
            reponses[ev->entier(0)].emplace_back(ev->texte(2), ev->reel(3));
    }
    std::vector<long long> delais;
    for (auto& [conv, liste] : reponses) std::sort(liste.begin(), liste.end());
    for (const auto& [conv, cree, jd] : transferts) {
        const auto& liste = reponses[conv];
        auto it = std::lower_bound(liste.begin(), liste.end(), std::pair{cree, -1e300});
        if (it != liste.end()) delais.push_back(std::llround((it->second - jd) * 86400));
    }
    std::sort(delais.begin(), delais.end());
    r["delai_median_min"] = delais.empty()
                                ? Json(nullptr)
                                : Json(static_cast<long long>(std::nearbyint(
                                      static_cast<double>(delais[delais.size() / 2]) / 60.0)));
    r["par_employe"] = requete(
                           "SELECT u.nom, COUNT(*) AS reponses FROM messages m "
                           "JOIN utilisateurs u ON u.id = m.utilisateur_id "
                           "WHERE m.auteur = 'technicien' AND m.cree >= ?1 "
                           "GROUP BY u.id ORDER BY reponses DESC, u.nom, u.id")
                           ->lignes();
    return r;
}

// Since when each of the MAX_CONVERSATIONS team conversations changed last
// waits for a person, looked for in its messages: the hand-off when the team
// has not replied since; else, after a takeover later than the team's last
// reply, the earliest customer message since the takeover; else the first
// customer message after the team's last reply.
inline std::map<long long, std::string> attentes(Connexion& cx) {
    Instruction st(
        cx,
        "SELECT c.id, (SELECT MAX(v.cree) FROM evenements v WHERE v.conversation_id = c.id "
        "AND v.type = 'transfert'), (SELECT MAX(v.cree) FROM evenements v WHERE "
        "v.conversation_id = c.id AND v.type = 'reprise'), "
        "(SELECT MAX(m.id) FROM messages m WHERE m.conversation_id = c.id "
        "AND m.auteur = 'technicien') FROM conversations c WHERE c.etat = 'humain' "
        "ORDER BY c.maj DESC, c.id DESC LIMIT 300");
    std::map<long long, std::string> res;
    using Texte = std::optional<std::string>;
    while (st.ligne_suivante()) {
        const Texte transfert = st.est_nul(1) ? Texte() : st.texte(1);
        const Texte reprise = st.est_nul(2) ? Texte() : st.texte(2);
        Texte reponse;
        if (!st.est_nul(3)) {
            Instruction r(cx, "SELECT cree FROM messages WHERE id = ?");
            r.lier(1, st.entier(3)).ligne_suivante();
            reponse = r.texte(0);
        }
        const auto apres_reponse = [&](const Texte& quand) {
            return quand && (!reponse || *reponse < *quand);
        };
        Texte depuis;
        if (apres_reponse(transfert)) {
            depuis = transfert;
        } else if (apres_reponse(reprise)) {
            Instruction client(cx,
                               "SELECT MIN(cree) FROM messages WHERE conversation_id = ? "
                               "AND auteur = 'client' AND cree >= ?");
            client.lier_tout(st.entier(0), *reprise).ligne_suivante();
            if (!client.est_nul(0)) depuis = client.texte(0);
        } else if (reponse) {
            Instruction client(cx,
                               "SELECT MIN(id), cree FROM messages WHERE conversation_id = ? "
                               "AND auteur = 'client' AND id > ?");
            client.lier_tout(st.entier(0), st.entier(3)).ligne_suivante();
            if (!client.est_nul(0)) depuis = client.texte(1);
        }
        if (depuis) res.emplace(st.entier(0), *depuis);
    }
    return res;
}

}  // namespace velk::store::reference
