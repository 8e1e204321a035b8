// The conversation list and its search.
//
// A search keeps LIKE's meaning exactly (ASCII case folding, `%` and `_` as
// wildcards); the trigram index only narrows which messages LIKE looks at.
// Every plan gives the same rows in the same order; the first that fits the
// text is used:
// - the index has few candidate messages: LIKE on those alone;
// - a common text, or one the index cannot narrow: conversations walked in
//   list order, each tested until 300 match, which ends early; a step budget
//   stops it when matches turn out rare;
// - then LIKE over all the index's candidates, or over every message when the
//   index cannot narrow the text.
#include "store/recherche.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Above this many candidate messages the text is common: the walk in list
// order finds 300 conversations sooner than LIKE over every candidate.
constexpr long long MAX_CANDIDATS = 10'000;

// Virtual machine steps allowed to the walk in list order before the next
// plan takes over: about 50 ms over a million messages.
constexpr long long BUDGET_PARCOURS = 100'000;

// `c.*` keeps the table's own column order: an upgraded database has `canal` last.
constexpr std::string_view SELECT_LISTE =
    "SELECT c.*, u.nom AS attribue_nom, b.nom AS boutique FROM conversations c {indexe}"
    "LEFT JOIN utilisateurs u ON u.id = c.attribue_a "
    "LEFT JOIN boutiques b ON b.id = c.boutique_id WHERE 1";

// Same order as ix_conversations_ordre, read backwards; the id breaks ties so
// that every plan lists equal `maj` the same way.
constexpr std::string_view ORDRE = " ORDER BY c.etat = 'humain' DESC, c.maj DESC, c.id DESC";
constexpr std::string_view ORDRE_PAGE = " ORDER BY p.etat = 'humain' DESC, p.maj DESC, p.id DESC";

constexpr std::string_view PAR_FICHE = "c.telephone LIKE :motif OR c.prenom LIKE :motif";

std::string condition_recherche(const Liste& l, Plan plan) {
    if (l.recherche.empty()) return "";
    switch (plan) {
        case Plan::parcours:
            return " AND (" + std::string(PAR_FICHE) +
                   " OR EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id "
                   "AND m.texte LIKE :motif))";
        case Plan::candidats:
            return " AND (" + std::string(PAR_FICHE) +
                   " OR c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN "
                   "(SELECT value FROM json_each(:candidats)) AND m.texte LIKE :motif))";
        case Plan::index:
            return " AND (" + std::string(PAR_FICHE) +
                   " OR c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN "
                   "(SELECT rowid FROM recherche_messages WHERE recherche_messages MATCH :fts) "
                   "AND m.texte LIKE :motif))";
        case Plan::balayage:
            return " AND (" + std::string(PAR_FICHE) +
                   " OR c.id IN (SELECT conversation_id FROM messages WHERE texte LIKE :motif))";
    }
    return "";
}

std::string condition_filtre(const std::string& filtre, std::optional<long long> utilisateur_id) {
    if (filtre == "equipe") return " AND c.etat = 'humain'";
    if (filtre == "agent") return " AND c.etat = 'agent'";
    if (filtre == "non_lues") return " AND c.non_lus > 0";
    if (filtre == "miennes" && utilisateur_id) return " AND c.attribue_a = :utilisateur";
    return "";
}

Json lire(Connexion& cx, const Liste& l, Plan plan, const std::string& fts = {},
          const std::string& candidats = {}) {
    Instruction st(cx, sql_liste(l, plan));
    if (int i = st.parametre(":motif")) st.lier(i, "%" + l.recherche + "%");
    if (int i = st.parametre(":fts")) st.lier(i, fts);
    if (int i = st.parametre(":candidats")) st.lier(i, candidats);
    if (int i = st.parametre(":utilisateur")) st.lier(i, l.utilisateur_id);
    if (int i = st.parametre(":boutique")) st.lier(i, l.boutique_id);
    st.lier(st.parametre(":limite"), MAX_CONVERSATIONS);
    return st.lignes();
}

// The ids of the index's candidate messages as a JSON array, or absent when
// there are more than `maximum`.
std::optional<std::string> candidats(Connexion& cx, const std::string& fts, long long maximum) {
    Instruction st(cx,
                   "SELECT rowid FROM recherche_messages WHERE recherche_messages MATCH ? LIMIT ?");
    st.lier_tout(fts, maximum + 1);
    std::string ids = "[";
    long long n = 0;
    while (st.ligne_suivante()) {
        if (++n > maximum) return std::nullopt;
        if (n > 1) ids += ',';
        ids += std::to_string(st.entier(0));
    }
    return ids + "]";
}

// The walk in list order, or absent when it ran out of budget.
std::optional<Json> parcourir(Connexion& cx, const Liste& l) {
    Budget budget(cx, BUDGET_PARCOURS);
    try {
        return lire(cx, l, Plan::parcours);
    } catch (const ErreurBase&) {
        if (!budget.epuise()) throw;
        return std::nullopt;
    }
}

// Offsets of the characters of `s` (valid UTF-8), and its size last.
std::vector<std::size_t> caracteres(std::string_view s) {
    std::vector<std::size_t> debuts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) debuts.push_back(i);
    debuts.push_back(s.size());
    return debuts;
}

// The pieces of one literal run that the index query requires. Every
// trigram of the query costs a pass over its list of messages, long for
// common ones; the trigrams that cross a space are the rarest in text, so a
// run of several words asks for the two characters each side of its spaces.
std::vector<std::string_view> pieces(std::string_view morceau) {
    const auto c = caracteres(morceau);
    const std::size_t n = c.size() - 1;
    std::vector<std::string_view> res;
    for (std::size_t i = 0; i < n; ++i) {
        if (morceau[c[i]] != ' ') continue;
        const std::size_t de = i < 2 ? 0 : i - 2, a = std::min(n, i + 3);
        const auto piece = morceau.substr(c[de], c[a] - c[de]);
        if (a - de >= 3 && (res.empty() || res.back() != piece)) res.push_back(piece);
    }
    if (res.empty() && n >= 3) res.push_back(morceau);
    return res;
}

}  // namespace

std::string sql_liste(const Liste& l, Plan plan) {
    std::string sql(SELECT_LISTE);
    // Only the walk reads conversations in list order; the other plans keep
    // few of them, which a sort orders sooner than a visit of all by the index.
    const bool ordonne = plan == Plan::parcours || l.recherche.empty();
    sql.replace(sql.find("{indexe}"), 8, ordonne ? "" : "NOT INDEXED ");
    sql += condition_recherche(l, plan);
    sql += condition_filtre(l.filtre, l.utilisateur_id);
    if (l.boutique_id && *l.boutique_id != 0) sql += " AND c.boutique_id = :boutique";
    sql += ORDRE;
    sql += " LIMIT :limite";
    // The page is chosen first so that `dernier` is looked up for its rows only.
    return "SELECT p.*, (SELECT texte FROM messages m WHERE m.conversation_id = p.id "
           "ORDER BY m.id DESC LIMIT 1) AS dernier FROM (" +
           sql + ") p" + std::string(ORDRE_PAGE);
}

std::optional<std::string> requete_trigrammes(std::string_view recherche) {
    if (recherche.find('\0') != std::string_view::npos ||
        !utf8::is_valid(recherche.begin(), recherche.end()))
        return std::nullopt;
    std::string requete;
    std::size_t debut = 0;
    while (debut <= recherche.size()) {
        std::size_t fin = recherche.find_first_of("%_", debut);
        if (fin == std::string_view::npos) fin = recherche.size();
        for (std::string_view piece : pieces(recherche.substr(debut, fin - debut))) {
            if (!requete.empty()) requete += ' ';
            requete += '"';
            for (char c : piece) {
                if (c == '"') requete += '"';
                requete += c;
            }
            requete += '"';
        }
        debut = fin + 1;
    }
    if (requete.empty()) return std::nullopt;
    return requete;
}

Json lister(Connexion& cx, const Liste& l, Plan plan) {
    if (plan != Plan::candidats && plan != Plan::index) return lire(cx, l, plan);
    const std::string fts = requete_trigrammes(l.recherche).value();
    if (plan == Plan::index) return lire(cx, l, plan, fts);
    return lire(cx, l, plan, fts,
                candidats(cx, fts, std::numeric_limits<long long>::max() - 1).value());
}

Json Store::conversations(const std::string& recherche, const std::string& filtre,
                          std::optional<long long> utilisateur_id,
                          std::optional<long long> boutique_id) const {
    const Liste l{recherche, filtre, utilisateur_id, boutique_id};
    auto cx = _cx();
    if (recherche.empty()) return lire(*cx, l, Plan::parcours);
    const auto fts = requete_trigrammes(recherche);
    if (fts)
        if (auto ids = candidats(*cx, *fts, MAX_CANDIDATS))
            return lire(*cx, l, Plan::candidats, *fts, *ids);
    if (auto liste = parcourir(*cx, l)) return std::move(*liste);
    return lire(*cx, l, fts ? Plan::index : Plan::balayage, fts.value_or(""));
}

}  // namespace velk::store
