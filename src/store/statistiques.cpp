// Dashboard figures and the message export: read-only, no lock, no common
// transaction: a message or event stored between two queries may show in
// some figures only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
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
// caller writes a page out; a slow download must never block writers.
constexpr long long PAGE_EXPORT = 1'000;

void verifier_jours(int jours) {
    if (jours < 0 || jours > MAX_JOURS)
        throw Erreur(TypeErreur::invalide, "Période invalide : de 0 à 36 600 jours.");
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
// after it (same second included), in whole seconds, as SQLite's
// CAST(round((julianday(reply) - julianday(transfer)) * 86400) AS INTEGER)
// gives it. Replies that follow a transfer of the window are themselves in
// the window, so the window's events suffice; they are paired here, a sort in
// memory being far cheaper than SQLite's for the window function.
std::vector<long long> delais_secondes(Connexion& cx, const std::string& debut) {
    struct Evenement {
        long long conversation;
        std::string cree;
        bool reponse;
        std::optional<double> jour_julien;
    };
    std::vector<Evenement> evs;
    Instruction st(cx,
                   "SELECT conversation_id, type = 'reponse_equipe', cree, julianday(cree) "
                   "FROM evenements WHERE type IN ('transfert', 'reponse_equipe') AND cree >= ?");
    st.lier(1, debut);
    while (st.ligne_suivante()) {
        std::optional<double> jj;
        if (!st.est_nul(3)) jj = st.reel(3);
        evs.push_back({st.entier(0), st.texte(2), st.entier(1) != 0, jj});
    }
    std::sort(evs.begin(), evs.end(), [](const Evenement& a, const Evenement& b) {
        return std::tie(a.conversation, a.cree) < std::tie(b.conversation, b.cree);
    });
    // From the latest event of each conversation back: the earliest reply at
    // or after a time is the last one met, replies of the same second first.
    std::vector<long long> delais;
    const Evenement* reponse = nullptr;
    for (std::size_t fin = evs.size(); fin > 0;) {
        std::size_t debut_groupe = fin - 1;
        while (debut_groupe > 0 &&
               evs[debut_groupe - 1].conversation == evs[fin - 1].conversation &&
               evs[debut_groupe - 1].cree == evs[fin - 1].cree)
            --debut_groupe;
        if (fin == evs.size() || evs[fin].conversation != evs[fin - 1].conversation)
            reponse = nullptr;
        for (std::size_t i = debut_groupe; i < fin; ++i)
            if (evs[i].reponse) reponse = &evs[i];
        for (std::size_t i = debut_groupe; i < fin; ++i) {
            if (evs[i].reponse || !reponse) continue;
            long long d = 0;  // SQL's CAST of a NULL time difference
            if (reponse->jour_julien && evs[i].jour_julien) {
                double x = (*reponse->jour_julien - *evs[i].jour_julien) * 86400;
                d = static_cast<long long>(x + (x < 0 ? -0.5 : 0.5));
            }
            delais.push_back(d);
        }
        fin = debut_groupe;
    }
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

// The window's customer, agent and team messages, counted per day by the
// triggers (store/derives.cpp): a view reads a few hundred counters instead
// of the window's messages.
struct Activite {
    enum { CLIENT, AGENT, EQUIPE };
    std::map<std::string, std::array<long long, 3>, std::less<>> par_jour;
    std::array<long long, 3> total{};
};

Activite lire_activite(Connexion& cx, const std::string& debut) {
    Instruction st(cx,
                   "SELECT substr(jour, 1, 10), auteur, sum(n) FROM stats_jour WHERE jour >= ? "
                   "GROUP BY 1, 2");
    st.lier(1, debut);
    Activite a;
    while (st.ligne_suivante()) {
        auto auteur = st.vue(1);
        std::size_t k = auteur == "client"  ? Activite::CLIENT
                        : auteur == "agent" ? Activite::AGENT
                                            : Activite::EQUIPE;
        const long long n = st.entier(2);
        a.par_jour[st.texte(0)][k] += n;
        a.total[k] += n;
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
Json par_employe(Connexion& cx, const std::string& debut) {
    Instruction st(cx,
                   "SELECT u.nom, sum(s.n) AS reponses FROM stats_jour s "
                   "JOIN utilisateurs u ON u.id = s.utilisateur_id "
                   "WHERE s.jour >= ? AND s.auteur = 'technicien' "
                   "GROUP BY u.id HAVING reponses > 0 ORDER BY reponses DESC, u.nom, u.id");
    st.lier(1, debut);
    return st.lignes();
}

// First day of the window, `jours` days before today; the window starts at its 00:00:00.
std::string premier_jour(Instant maintenant, int jours) {
    return temps::formater_date(Instant{floor<days>(maintenant) - days{jours}});
}

}  // namespace

Json Statistiques::statistiques(int jours) const {
    verifier_jours(jours);
    const Instant instant = _horloge();
    const std::string debut = premier_jour(instant, jours) + " 00:00:00";
    auto cx = _cx();

    const Activite activite = lire_activite(*cx, debut);
    const long long conversations =
        compter(*cx, "SELECT COUNT(*) FROM stats_clients WHERE dernier >= ?1", debut);
    const long long transferees = compter(*cx,
                                          "SELECT COUNT(DISTINCT conversation_id) FROM evenements "
                                          "WHERE type IN ('transfert', 'reprise') AND cree >= ?1",
                                          debut);
    const long long resolues = std::max(conversations - transferees, 0LL);
    Json taux = conversations ? Json(arrondi_pair(100 * resolues, conversations)) : Json(nullptr);
    const long long en_attente =
        // Written as the list's index has it (ix_conversations_ordre): no walk of every row.
        compter(*cx, "SELECT COUNT(*) FROM conversations WHERE (etat = 'humain') = 1");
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
    r["par_employe"] = par_employe(*cx, debut);
    return r;
}

Json Statistiques::facturation_du_mois() const {
    const std::string debut = maintenant().substr(0, 8) + "01 00:00:00";
    auto cx = _cx();
    // One range of the delivery index (ix_envois_distribue).
    Instruction st(*cx,
                   "SELECT tarif_categorie AS categorie, COUNT(*) AS distribues, "
                   "COALESCE(SUM(tarif_facturable), 0) AS facturables FROM envois_meta "
                   "WHERE distribue >= ? GROUP BY 1 ORDER BY 2 DESC, 1");
    st.lier(1, debut);
    return st.lignes();
}

namespace {

// A field as LigneExport hands it: the stored bytes, or their repaired copy
// in `reserve` when they are not UTF-8 (which the store never writes but an
// old row may hold).
std::string_view champ(const Instruction& st, int col, std::string& reserve) {
    std::string_view v = st.vue(col);
    if (utf8_valide(v)) return v;
    reserve = velk::texte::valide_utf8(v);
    return reserve;
}

// Who writes, as the team reads it: the number, or the username while
// WhatsApp withholds the number (the key is then the user id).
constexpr std::string_view QUI =
    "SELECT CASE WHEN telephone = user_id THEN COALESCE(username, telephone) "
    "ELSE telephone END, prenom";

// Number and first name of the conversations, read once for the whole export
// rather than joined to every message: that join is most of the query's cost.
class Fiches {
  public:
    explicit Fiches(Connexion& cx)
        : _une(cx, std::string(QUI) + " FROM conversations WHERE id = ?") {
        Instruction toutes(cx, "SELECT id, " + std::string(QUI).substr(7) + " FROM conversations");
        while (toutes.ligne_suivante()) retenir(toutes.entier(0), toutes, 1);
    }

    struct Fiche {
        std::string telephone;
        std::optional<std::string> prenom;
    };

    // The conversation of a message, or none when its row is missing (the
    // message is then left out, as an inner join would).
    const Fiche* trouver(long long id) {
        if (id > 0 && id < static_cast<long long>(_rang.size()) && _rang[id])
            return &_liste[_rang[id] - 1];
        if (auto it = _autres.find(id); it != _autres.end()) return &_liste[it->second];
        // Created since the export began.
        _une.lier(1, id);
        const Fiche* f = _une.ligne_suivante() ? &retenir(id, _une, 0) : nullptr;
        _une.reinitialiser();
        return f;
    }

  private:
    // Conversation ids are rowids, dense from 1: a table by id is one memory
    // access per message where a hash map costs several cache misses, the
    // larger part of the export's own time. Ids beyond it go to a map.
    static constexpr long long RANGS_MAX = 1 << 22;

    const Fiche& retenir(long long id, const Instruction& st, int col) {
        std::string reserve;
        Fiche f{std::string(champ(st, col, reserve)), std::nullopt};
        if (!st.est_nul(col + 1)) f.prenom = std::string(champ(st, col + 1, reserve));
        _liste.push_back(std::move(f));
        const auto rang = static_cast<std::uint32_t>(_liste.size());
        if (id > 0 && id < RANGS_MAX) {
            if (id >= static_cast<long long>(_rang.size())) _rang.resize(id + 1, 0);
            _rang[id] = rang;
        } else {
            _autres[id] = rang - 1;
        }
        return _liste.back();
    }

    Instruction _une;
    std::vector<Fiche> _liste;
    std::vector<std::uint32_t> _rang;  // by id: 1 + position in _liste, 0 when unknown
    std::unordered_map<long long, std::size_t> _autres;
};

}  // namespace

void Statistiques::export_lignes(int jours,
                                 const std::function<void(const LigneExport&)>& par_ligne,
                                 const std::function<void()>& apres_page) const {
    verifier_jours(jours);
    export_lignes(PeriodeExport{premier_jour(_horloge(), jours) + " 00:00:00", {}}, par_ligne,
                  apres_page);
}

void Statistiques::export_lignes(const PeriodeExport& periode,
                                 const std::function<void(const LigneExport&)>& par_ligne,
                                 const std::function<void()>& apres_page) const {
    // Without an end, every stored time is below the bound: "9" sorts after
    // any year written in four digits.
    const std::string fin = periode.fin.empty() ? std::string("9") : periode.fin;
    // One connection, one statement run again for each page: between pages
    // no statement is active, so no lock is held while apres_page writes.
    auto cx = _cx();
    Fiches fiches(*cx);
    Instruction st(*cx,
                   "SELECT m.id, m.conversation_id, m.cree, m.auteur, COALESCE(u.nom, ''), "
                   "m.texte FROM messages m LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
                   "WHERE m.id > ? AND m.cree >= ? AND m.cree < ? AND m.auteur <> 'systeme' "
                   "ORDER BY m.id LIMIT ?");
    std::array<std::string, 3> reserves;
    long long apres = 0, n = 0;
    do {
        st.lier_tout(apres, periode.debut, fin, PAGE_EXPORT);
        for (n = 0; st.ligne_suivante(); ++n) {
            apres = st.entier(0);
            const auto* fiche = fiches.trouver(st.entier(1));
            if (!fiche) continue;
            LigneExport l{champ(st, 2, reserves[0]),
                          fiche->telephone,
                          std::nullopt,
                          st.vue(3),  // one of the author codes: ASCII
                          champ(st, 4, reserves[1]),
                          champ(st, 5, reserves[2])};
            if (fiche->prenom) l.prenom = *fiche->prenom;
            par_ligne(l);
        }
        st.reinitialiser();
        if (apres_page) apres_page();
    } while (n == PAGE_EXPORT);
}

void Statistiques::export_messages(int jours,
                                   const std::function<void(const Json&)>& par_ligne) const {
    // Records of a page are handed out once it is read, with no lock held.
    std::vector<Json> page;
    export_lignes(
        jours,
        [&](const LigneExport& l) {
            Json r = Json::object();
            r["date"] = l.date;
            r["telephone"] = l.telephone;
            r["prenom"] = l.prenom ? Json(*l.prenom) : Json(nullptr);
            r["auteur"] = l.auteur;
            r["employe"] = l.employe;
            r["texte"] = l.texte;
            page.push_back(std::move(r));
        },
        [&] {
            for (const auto& r : page) par_ligne(r);
            page.clear();
        });
}

Json Statistiques::export_messages(int jours) const {
    Json liste = Json::array();
    export_messages(jours, [&](const Json& ligne) { liste.push_back(ligne); });
    return liste;
}

}  // namespace velk::store
