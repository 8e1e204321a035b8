// The conversation list and its search.
//
// The search is cut into words at its blanks. A conversation matches when
// its number holds the digits of a search that looks like one (recherche.h),
// or when every word is found in its card (number, first name, user name),
// or every word in one of its messages, in any order. A word is found where
// LIKE '%word%' matches (ASCII case folding, `%` and `_` as wildcards), or
// matches once both sides are folded (texte::plier: no accents, lower case;
// and the apostrophes a phone types, ’ ‘ ʼ ′, read as '). The trigram index
// holds the folded texts and only narrows which messages are looked at.
// Every plan gives the same rows in the same order. The first plan that fits
// the search is used:
// - one word has few candidate messages in the index: those alone are read;
// - common words, or none the index narrows: conversations walked in list
//   order, each tested until 300 match, which ends early; a step budget
//   stops the walk when matches turn out rare;
// - then the messages the index gives for all the words, or every message
//   when no word is long enough for it.
#include "store/recherche.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <utf8cpp/utf8.h>

#include "commun/texte.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace velk::store {

namespace {

// Above this many candidate messages the text is common: the walk in list
// order finds 300 conversations sooner than LIKE over every candidate.
constexpr long long MAX_CANDIDATS = 2'000;

// Virtual machine steps allowed to the walk in list order before the next
// plan takes over: about 50 ms over a million messages.
constexpr long long BUDGET_PARCOURS = 100'000;

// Fewer digits than this are too few to tell one number: a short query is
// matched as typed, like any other text.
constexpr std::size_t MIN_CHIFFRES_NUMERO = 6;

// Characters each side of a space in its key, as derives.cpp writes them.
constexpr std::size_t CONTEXTE_CLE = 3;

// What a phone types for an apostrophe besides the plain one.
constexpr std::string_view APOSTROPHES[] = {"\u2019", "\u2018", "\u02bc", "\u2032"};

bool blanc(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The words of a search, cut at its blanks; the search itself when it is
// blanks only, or a number as it is dictated ("06 12 34 56 78" is one thing).
std::vector<std::string> mots_de(std::string_view recherche) {
    std::vector<std::string> res;
    if (motif_telephone(recherche)) return {std::string(recherche)};
    for (std::size_t i = 0; i < recherche.size();) {
        while (i < recherche.size() && blanc(recherche[i])) ++i;
        std::size_t fin = i;
        while (fin < recherche.size() && !blanc(recherche[fin])) ++fin;
        if (fin > i) res.emplace_back(recherche.substr(i, fin - i));
        i = fin;
    }
    if (res.empty()) res.emplace_back(recherche);
    return res;
}

// The folded text that a word's folded pattern is matched against.
std::string plier_recherche(std::string_view s) {
    std::string res = texte::plier(s);
    for (std::string_view a : APOSTROPHES)
        for (auto p = res.find(a); p != std::string::npos; p = res.find(a, p + 1))
            res.replace(p, a.size(), "'");
    return res;
}

// Apostrophes of one word written out in each of their forms; past this
// many, they are wildcards to the index.
constexpr int MAX_APOSTROPHES = 2;

// The word's folded text with each of its apostrophes in each form the
// index may hold it in (the index holds texts folded by plier alone, any
// apostrophe as typed).
std::vector<std::string> formes(const std::string& plie) {
    std::vector<std::string> res{""};
    for (char c : plie) {
        if (c != '\'') {
            for (auto& f : res) f += c;
            continue;
        }
        std::vector<std::string> suite;
        for (const auto& f : res) {
            suite.push_back(f + '\'');
            for (std::string_view a : APOSTROPHES) suite.push_back(f + std::string(a));
        }
        res = std::move(suite);
    }
    return res;
}

// The index query of one word: each form of its apostrophes, any one.
std::optional<std::string> requete_mot(std::string_view mot) {
    std::string plie = plier_recherche(mot);
    const auto apostrophes = std::count(plie.begin(), plie.end(), '\'');
    if (apostrophes == 0) return requete_trigrammes(plie);
    if (apostrophes <= MAX_APOSTROPHES) {
        // Parenthesised: the index reads an OR inside a phrase list otherwise.
        std::string res;
        for (const auto& forme : formes(plie)) {
            const auto fts = requete_trigrammes(forme);
            if (!fts) {
                res.clear();
                break;
            }
            res += (res.empty() ? "((" : " OR (") + *fts + ")";
        }
        if (!res.empty()) return res + ")";
    }
    std::replace(plie.begin(), plie.end(), '\'', '_');
    return requete_trigrammes(plie);
}

// The words of a search offered to the statements as mots_message(texte),
// whether one text holds every word, and mots_fiche(telephone, prenom,
// username), whether the card holds each word in one of its fields, while
// this lives. sqlite3_strlike is LIKE itself, without its SQL call per word.
class Mots {
  public:
    Mots(Connexion& cx, std::string_view recherche) : _cx(cx) {
        for (auto& mot : mots_de(recherche))
            _mots.push_back({"%" + mot + "%", "%" + plier_recherche(mot) + "%"});
        if (sqlite3_create_function_v2(cx.brut(), "mots_message", 1, SQLITE_UTF8, this, &message,
                                       nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_create_function_v2(cx.brut(), "mots_fiche", 3, SQLITE_UTF8, this, &fiche,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            cx.echouer();
    }
    ~Mots() {
        sqlite3_create_function_v2(_cx.brut(), "mots_message", 1, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(_cx.brut(), "mots_fiche", 3, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    Mots(const Mots&) = delete;
    Mots& operator=(const Mots&) = delete;

  private:
    struct Mot {
        std::string brut, plie;  // the LIKE patterns, raw and folded
    };

    // A text's value, folded when first asked for.
    class Texte {
      public:
        explicit Texte(sqlite3_value* v)
            : _brut(reinterpret_cast<const char*>(sqlite3_value_text(v))),
              _taille(static_cast<std::size_t>(sqlite3_value_bytes(v))) {}
        bool tient(const std::string& motif) const {
            return _brut && sqlite3_strlike(motif.c_str(), _brut, 0) == 0;
        }
        bool tient_plie(const std::string& motif) {
            if (!_brut) return false;
            if (!_plie) _plie = plier_recherche({_brut, _taille});
            return sqlite3_strlike(motif.c_str(), _plie->c_str(), 0) == 0;
        }

      private:
        const char* _brut;
        std::size_t _taille;
        std::optional<std::string> _plie;
    };

    static void message(sqlite3_context* ctx, int, sqlite3_value** args) {
        const auto& mots = static_cast<Mots*>(sqlite3_user_data(ctx))->_mots;
        Texte texte(args[0]);
        sqlite3_result_int(ctx, std::all_of(mots.begin(), mots.end(), [&](const Mot& m) {
                               return texte.tient(m.brut) || texte.tient_plie(m.plie);
                           }));
    }
    static void fiche(sqlite3_context* ctx, int, sqlite3_value** args) {
        const auto& mots = static_cast<Mots*>(sqlite3_user_data(ctx))->_mots;
        Texte telephone(args[0]), prenom(args[1]), username(args[2]);
        sqlite3_result_int(ctx, std::all_of(mots.begin(), mots.end(), [&](const Mot& m) {
                               return telephone.tient(m.brut) || prenom.tient(m.brut) ||
                                      prenom.tient_plie(m.plie) || username.tient(m.brut);
                           }));
    }

    Connexion& _cx;
    std::vector<Mot> _mots;
};

// Characters a dictated number is written with besides its digits.
bool separateur_de_numero(char32_t c) {
    return c == ' ' || c == '\t' || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' ||
           c == '/' || c == 0xa0 || c == 0x202f;
}

// Messages waiting for the indexes (derives.h: customers' messages until the
// next other write, what other programs wrote) are candidates whatever the
// text: LIKE decides, as for the others.
constexpr const char* EN_ATTENTE = "SELECT message_id FROM recherche_a_indexer";

// Messages of the index that may hold the text, for a condition on m.id.
constexpr std::string_view SELON_INDEX =
    "(SELECT rowid FROM recherche_plie WHERE recherche_plie MATCH :fts UNION ALL "
    "SELECT message_id FROM recherche_a_indexer)";

// Adds the waiting messages to ids in ascending order, keeping the order:
// one merge, however many the index gave.
void ajouter_en_attente(Connexion& cx, std::vector<long long>& ids) {
    const auto deja = static_cast<std::ptrdiff_t>(ids.size());
    Instruction st(cx, std::string(EN_ATTENTE) + " ORDER BY message_id");
    while (st.ligne_suivante()) ids.push_back(st.entier(0));
    std::inplace_merge(ids.begin(), ids.begin() + deja, ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The index's candidate messages, offered to the walk's statement as
// candidat(id) while this lives: a binary search per message of the
// conversations walked, where an IN list would probe a b-tree built first.
class Candidats {
  public:
    Candidats(Connexion& cx, const std::string& fts) : _cx(cx) {
        // Rowids come in ascending order.
        Instruction st(cx, "SELECT rowid FROM recherche_plie WHERE recherche_plie MATCH ?");
        st.lier(1, fts);
        while (st.ligne_suivante()) _ids.push_back(st.entier(0));
        ajouter_en_attente(cx, _ids);
        if (sqlite3_create_function_v2(cx.brut(), "candidat", 1, SQLITE_UTF8, this, &tester,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            cx.echouer();
    }
    ~Candidats() {
        sqlite3_create_function_v2(_cx.brut(), "candidat", 1, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    Candidats(const Candidats&) = delete;
    Candidats& operator=(const Candidats&) = delete;

  private:
    static void tester(sqlite3_context* ctx, int, sqlite3_value** args) {
        const auto& ids = static_cast<Candidats*>(sqlite3_user_data(ctx))->_ids;
        sqlite3_result_int(
            ctx, std::binary_search(ids.begin(), ids.end(), sqlite3_value_int64(args[0])));
    }
    Connexion& _cx;
    std::vector<long long> _ids;
};

// `c.*` keeps the table's own column order: an upgraded database has `canal` last.
constexpr std::string_view SELECT_LISTE =
    "SELECT c.*, u.nom AS attribue_nom, b.nom AS boutique FROM conversations c {indexe}"
    "LEFT JOIN utilisateurs u ON u.id = c.attribue_a "
    "LEFT JOIN boutiques b ON b.id = c.boutique_id WHERE 1";

// Same order as ix_conversations_ordre, read backwards; the id breaks ties so
// that every plan lists equal `maj` the same way.
constexpr std::string_view ORDRE = " ORDER BY c.etat = 'humain' DESC, c.maj DESC, c.id DESC";
constexpr std::string_view ORDRE_PAGE = " ORDER BY p.etat = 'humain' DESC, p.maj DESC, p.id DESC";

// A word matches raw or folded (Mots): LIKE on the raw text keeps every
// match it ever gave, `_` against an accent mark that folding drops included.
constexpr std::string_view PAR_FICHE =
    "c.telephone LIKE :motif_tel OR mots_fiche(c.telephone, c.prenom, c.username)";
constexpr std::string_view PAR_TEXTE = "mots_message(m.texte)";

std::string condition_recherche(const Liste& l, Plan plan, Index index) {
    if (l.recherche.empty()) return "";
    std::string messages;
    switch (plan) {
        case Plan::parcours:
            // With an index, its candidates are a test on each message of
            // the conversation (Candidats), read from the messages' index
            // alone; only those that pass are read for LIKE.
            messages = "EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND ";
            if (index != Index::aucun) messages += "candidat(m.id) AND ";
            messages += std::string(PAR_TEXTE) + ")";
            break;
        case Plan::candidats:
            messages =
                "c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN "
                "(SELECT value FROM json_each(:candidats)) AND " +
                std::string(PAR_TEXTE) + ")";
            break;
        case Plan::index:
            messages = "c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN " +
                       std::string(SELON_INDEX) + " AND " + std::string(PAR_TEXTE) + ")";
            break;
        case Plan::balayage:
            messages = "c.id IN (SELECT m.conversation_id FROM messages m WHERE " +
                       std::string(PAR_TEXTE) + ")";
            break;
    }
    return " AND (" + std::string(PAR_FICHE) + " OR " + messages + ")";
}

std::string condition_filtre(const std::string& filtre, std::optional<long long> utilisateur_id) {
    if (filtre == "equipe") return " AND c.etat = 'humain'";
    if (filtre == "agent") return " AND c.etat = 'agent'";
    if (filtre == "non_lues") return " AND c.non_lus > 0";
    if (filtre == "miennes" && utilisateur_id) return " AND c.attribue_a = :utilisateur";
    return "";
}

Json lire(Connexion& cx, const Liste& l, Plan plan, Index index = Index::aucun,
          const std::string& fts = {}, const std::string& candidats = {}) {
    std::optional<Mots> mots;
    std::optional<Candidats> par_index;
    if (!l.recherche.empty()) mots.emplace(cx, l.recherche);
    if (plan == Plan::parcours && index != Index::aucun && !l.recherche.empty())
        par_index.emplace(cx, fts);
    Instruction st(cx, sql_liste(l, plan, index));
    if (int i = st.parametre(":motif_tel")) st.lier(i, motif_telephone(l.recherche));
    if (int i = st.parametre(":fts")) st.lier(i, fts);
    if (int i = st.parametre(":candidats")) st.lier(i, candidats);
    if (int i = st.parametre(":utilisateur")) st.lier(i, l.utilisateur_id);
    if (int i = st.parametre(":boutique")) st.lier(i, l.boutique_id);
    st.lier(st.parametre(":limite"), MAX_CONVERSATIONS);
    return st.lignes();
}

// The index's candidate messages, or absent when there are more than `maximum`.
std::optional<std::vector<long long>> candidats(Connexion& cx, const std::string& fts,
                                                long long maximum) {
    Instruction st(cx, "SELECT rowid FROM recherche_plie WHERE recherche_plie MATCH ?1 UNION ALL " +
                           std::string(EN_ATTENTE) + " LIMIT ?2");
    st.lier_tout(fts, maximum + 1);
    std::vector<long long> ids;
    while (st.ligne_suivante()) {
        if (static_cast<long long>(ids.size()) == maximum) return std::nullopt;
        ids.push_back(st.entier(0));
    }
    return ids;
}

std::string en_json(const std::vector<long long>& ids) {
    std::string res = "[";
    for (long long id : ids) res += (res.size() > 1 ? "," : "") + std::to_string(id);
    return res + "]";
}

// The fewest candidate messages that one word of the search has in the
// index, or absent when every word has more than MAX_CANDIDATS (or none is
// long enough for the index): a message holds every word, so one word's
// candidates hold all the matches.
std::optional<std::vector<long long>> candidats_du_mot_rare(Connexion& cx,
                                                            std::string_view recherche) {
    std::optional<std::vector<long long>> res;
    for (const auto& mot : mots_de(recherche)) {
        const auto fts = requete_mot(mot);
        if (!fts) continue;
        auto ids = candidats(cx, *fts, res ? static_cast<long long>(res->size()) : MAX_CANDIDATS);
        if (ids && (!res || ids->size() < res->size())) res = std::move(ids);
    }
    return res;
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

bool ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The key of the space at `i` of a literal run, or absent when the run does
// not fix it: a side must have three characters or end at another space.
std::optional<std::string> cle(std::string_view morceau, std::size_t i) {
    std::size_t de = i, a = i + 1;
    while (i - de < CONTEXTE_CLE && de > 0 && morceau[de - 1] != ' ') --de;
    while (a - i - 1 < CONTEXTE_CLE && a < morceau.size() && morceau[a] != ' ') ++a;
    const bool gauche = i - de == CONTEXTE_CLE || de > 0;
    const bool droite = a - i - 1 == CONTEXTE_CLE || a < morceau.size();
    const auto texte = morceau.substr(de, a - de);
    if (!gauche || !droite || !std::all_of(texte.begin(), texte.end(), ascii)) return std::nullopt;
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string res;
    for (char c : texte) {
        const auto o = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        res += HEX[o >> 4];
        res += HEX[o & 15];
    }
    return res;
}

// The phrases of one literal run: keys of consecutive spaces, which sit at
// consecutive positions of the index.
std::vector<std::string> phrases(std::string_view morceau) {
    std::vector<std::string> res;
    std::string phrase;
    for (std::size_t i = 0; i <= morceau.size(); ++i) {
        if (i < morceau.size() && morceau[i] != ' ') continue;
        auto k = i < morceau.size() ? cle(morceau, i) : std::nullopt;
        if (k) {
            phrase += phrase.empty() ? "" : " ";
            phrase += *k;
        } else if (!phrase.empty()) {
            res.push_back('"' + phrase + '"');
            phrase.clear();
        }
    }
    return res;
}

bool texte_sur(std::string_view recherche) {
    return recherche.find('\0') == std::string_view::npos &&
           utf8::is_valid(recherche.begin(), recherche.end());
}

// The literal runs of a LIKE text, between its wildcards.
std::vector<std::string_view> morceaux(std::string_view recherche) {
    std::vector<std::string_view> res;
    for (std::size_t debut = 0; debut <= recherche.size();) {
        std::size_t fin = recherche.find_first_of("%_", debut);
        if (fin == std::string_view::npos) fin = recherche.size();
        res.push_back(recherche.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return res;
}

// The index query made of the given terms, absent when there are none.
std::optional<std::string> conjonction(const std::vector<std::string>& termes) {
    if (termes.empty()) return std::nullopt;
    std::string res;
    for (const auto& t : termes) res += (res.empty() ? "" : " ") + t;
    return res;
}

}  // namespace

std::string sql_liste(const Liste& l, Plan plan, Index index) {
    std::string sql(SELECT_LISTE);
    // Only the walk reads conversations in list order; the other plans keep
    // few of them, which a sort orders sooner than a visit of all by the index.
    const bool ordonne = plan == Plan::parcours || l.recherche.empty();
    sql.replace(sql.find("{indexe}"), 8, ordonne ? "" : "NOT INDEXED ");
    sql += condition_recherche(l, plan, index);
    sql += condition_filtre(l.filtre, l.utilisateur_id);
    if (l.boutique_id && *l.boutique_id != 0) sql += " AND c.boutique_id = :boutique";
    sql += ORDRE;
    sql += " LIMIT :limite";
    // The page is chosen first so that `dernier` is looked up for its rows
    // only: the latest message written by someone, neither a note for the
    // team (a failure note outlives its retry) nor the automatic away
    // message, with its author and, for the team, its name.
    return "SELECT p.*, d.texte AS dernier, d.auteur AS dernier_auteur, du.nom AS dernier_nom "
           "FROM (" +
           sql +
           ") p LEFT JOIN messages d ON d.id = (SELECT m.id FROM messages m "
           "WHERE m.conversation_id = p.id AND m.auteur NOT IN ('systeme', 'auto') "
           "ORDER BY m.id DESC LIMIT 1) "
           "LEFT JOIN utilisateurs du ON du.id = d.utilisateur_id" +
           std::string(ORDRE_PAGE);
}

std::optional<std::string> requete_trigrammes(std::string_view recherche) {
    if (!texte_sur(recherche)) return std::nullopt;
    std::vector<std::string> termes;
    for (auto morceau : morceaux(recherche))
        for (std::string_view piece : pieces(morceau)) {
            std::string terme = "\"";
            for (char c : piece) {
                if (c == '"') terme += '"';
                terme += c;
            }
            termes.push_back(terme + '"');
        }
    return conjonction(termes);
}

std::optional<std::string> requete_espaces(std::string_view recherche) {
    if (!texte_sur(recherche)) return std::nullopt;
    std::vector<std::string> termes;
    for (auto morceau : morceaux(recherche))
        for (auto& phrase : phrases(morceau)) termes.push_back(std::move(phrase));
    return conjonction(termes);
}

std::pair<Index, std::string> requete_index(std::string_view recherche) {
    // An explicit AND: the index does not read one next to a parenthesis.
    std::string fts;
    for (const auto& mot : mots_de(recherche))
        if (auto terme = requete_mot(mot)) fts += (fts.empty() ? "" : " AND ") + *terme;
    if (fts.empty()) return {Index::aucun, ""};
    return {Index::trigrammes, fts};
}

std::optional<std::string> motif_telephone(std::string_view recherche) {
    if (!utf8::is_valid(recherche.begin(), recherche.end())) return std::nullopt;
    std::string chiffres;
    for (auto it = recherche.begin(); it != recherche.end();) {
        const char32_t c = utf8::next(it, recherche.end());
        if (c >= '0' && c <= '9')
            chiffres += static_cast<char>(c);
        else if (!separateur_de_numero(c))
            return std::nullopt;
    }
    // Numbers are stored with their country code: a national 0 or an
    // international 00 in front is not part of them.
    chiffres.erase(0, chiffres.find_first_not_of('0'));
    if (chiffres.size() < MIN_CHIFFRES_NUMERO) return std::nullopt;
    return "%" + chiffres + "%";
}

Json lister(Connexion& cx, const Liste& l, Plan plan, Index index) {
    const std::string fts = index == Index::aucun ? "" : requete_index(l.recherche).second;
    if (plan != Plan::candidats) return lire(cx, l, plan, index, fts);
    return lire(cx, l, plan, index, fts,
                en_json(candidats(cx, fts, std::numeric_limits<long long>::max() - 1).value()));
}

Json Conversations::conversations(const std::string& recherche, const std::string& filtre,
                                  std::optional<long long> utilisateur_id,
                                  std::optional<long long> boutique_id) const {
    const Liste l{recherche, filtre, utilisateur_id, boutique_id};
    auto cx = _cx();
    if (recherche.empty()) return lire(*cx, l, Plan::parcours);
    if (auto ids = candidats_du_mot_rare(*cx, recherche))
        return lire(*cx, l, Plan::candidats, Index::trigrammes, {}, en_json(*ids));
    // The trigrams of common words are too many to read: the walk tests the words alone.
    if (auto liste = parcourir(*cx, l)) return std::move(*liste);
    const auto [index, fts] = requete_index(recherche);
    return lire(*cx, l, index == Index::aucun ? Plan::balayage : Plan::index, index, fts);
}

}  // namespace velk::store
