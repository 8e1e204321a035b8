#include "store/derives.h"

#include <spdlog/logger.h>

#include <chrono>
#include <string>
#include <string_view>

#include "commun/journal.h"
#include "store/attentes.h"
#include "store/sqlite.h"

namespace velk::store {

namespace {

// Rows per step while a history is indexed: each step of an opening logs a line.
constexpr long long PAS_INDEXATION = 100'000;

// Counter key of a message time: "day 00:00:00" for a time in the store's
// form, the time itself for any other text (which the store never writes).
// Either way the key is at or after a window start "day 00:00:00" exactly
// when the time is, and its first ten characters are the time's.
constexpr std::string_view JOUR = "min({r}.cree, substr({r}.cree, 1, 10) || ' 00:00:00')";

// The authors that the dashboard counts.
constexpr std::string_view COMPTES = "{r}.auteur IN ('client', 'agent', 'technicien')";

// Team replies are counted per user; other messages under '' (no user id
// can equal it).
constexpr std::string_view UTILISATEUR =
    "CASE WHEN {r}.auteur = 'technicien' THEN ifnull({r}.utilisateur_id, '') ELSE '' END";

// Objects without rows to derive: created when missing, nothing to fill.
constexpr const char* INDEX = R"sql(
CREATE INDEX IF NOT EXISTS ix_conversations_ordre ON conversations ((etat = 'humain'), maj, id);
CREATE INDEX IF NOT EXISTS ix_evenements_fenetre ON evenements (type, cree, conversation_id, motif);
CREATE INDEX IF NOT EXISTS ix_evenements_conversation ON evenements (conversation_id, type, cree);
-- A customer's first message since a takeover (attentes): one search, not a
-- walk through the conversation's messages.
CREATE INDEX IF NOT EXISTS ix_messages_client ON messages (conversation_id, cree) WHERE auteur = 'client';
)sql";

// The keys of a text's spaces, in order: for each space, up to three
// characters of the word before it, the space, up to three of the word after,
// of the folded text (plier), in hex so that each key is one token of the index.
// Words are split by way of a JSON array, the only splitting that plain SQL
// offers to a trigger; a key is worth a pair of words, far rarer than any
// trigram. The same text always gives the same keys, as a delete needs.
constexpr std::string_view CLES =
    "(SELECT group_concat(k, ' ') FROM (SELECT hex(lower(substr(lag(value) OVER (ORDER BY key), "
    "-3) || ' ' || substr(value, 1, 3))) AS k FROM json_each('[' || "
    "replace(json_quote(plier({r}.texte)), ' ', '\",\"') || ']')))";

// A message still waiting for the search indexes (recherche_a_indexer, below).
constexpr std::string_view EN_ATTENTE =
    "EXISTS (SELECT 1 FROM recherche_a_indexer WHERE message_id = {r}.id)";

std::string avec(std::string_view modele, std::string_view alias) {
    std::string sql(modele);
    for (auto [nom, expr] : {std::pair{std::string_view("{jour}"), JOUR},
                             {"{uid}", UTILISATEUR},
                             {"{comptes}", COMPTES},
                             {"{cles}", CLES},
                             {"{attente}", EN_ATTENTE}})
        for (auto p = sql.find(nom); p != std::string::npos; p = sql.find(nom, p))
            sql.replace(p, nom.size(), expr);
    for (auto p = sql.find("{r}"); p != std::string::npos; p = sql.find("{r}", p + alias.size()))
        sql.replace(p, 3, alias);
    return sql;
}

// What one counted message adds...
constexpr std::string_view COMPTER = R"sql(
INSERT INTO stats_jour SELECT {jour}, {r}.auteur, {uid}, 1 WHERE {comptes}
    ON CONFLICT (jour, auteur, utilisateur_id) DO UPDATE SET n = n + 1;
INSERT INTO stats_clients SELECT {r}.conversation_id, {r}.cree WHERE {r}.auteur = 'client'
    ON CONFLICT (conversation_id) DO UPDATE SET dernier = excluded.dernier
    WHERE dernier IS NULL OR excluded.dernier > dernier;
)sql";

// ...and takes back when it goes. A conversation's latest customer time is
// looked for again only when the message that set it leaves (NULL: none left).
constexpr std::string_view DECOMPTER = R"sql(
UPDATE stats_jour SET n = n - 1
    WHERE jour = {jour} AND auteur = {r}.auteur AND utilisateur_id = {uid};
UPDATE stats_clients SET dernier = (SELECT max(cree) FROM messages
                                    WHERE conversation_id = {r}.conversation_id AND auteur = 'client')
    WHERE conversation_id = {r}.conversation_id AND {r}.auteur = 'client' AND dernier = {r}.cree;
)sql";

// Both search indexes hold folded texts (plier, the same for the same text,
// as a delete needs), so that a search forgives accents and case.
//
// A new or changed message is not indexed by its own statement: the index
// writes what it gathered at the end of every statement that feeds it inside
// a transaction, so a message indexed by its trigger cost a new segment of
// each index, and merges of them. Its id waits in recherche_a_indexer, and
// indexer_en_attente feeds both indexes once for all the messages waiting,
// before a commit. A message still waiting is not in the indexes yet: a
// delete or change of it takes nothing out of them.
//
// Taking a message out of a contentless index takes the folded text it was
// indexed with, which only the program can fold: a trigger keeps the
// indexed text in recherche_a_retirer instead, the first one only (a second
// change finds the message waiting, not indexed), and the program takes it
// out before it indexes anything.
constexpr const char* FILE_INDEXATION =
    "CREATE TABLE IF NOT EXISTS recherche_a_indexer (message_id INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS recherche_a_retirer (message_id INTEGER PRIMARY KEY, texte);";

constexpr std::string_view A_INDEXER =
    "INSERT OR IGNORE INTO recherche_a_indexer (message_id) VALUES ({r}.id);";
constexpr std::string_view DESINDEXER =
    "INSERT OR IGNORE INTO recherche_a_retirer (message_id, texte) "
    "SELECT {r}.id, {r}.texte WHERE NOT {attente};"
    "DELETE FROM recherche_a_indexer WHERE message_id = {r}.id;";

// What the texts waiting to leave take out of each index ({r}: recherche_a_retirer).
constexpr std::string_view RETIRER_PLIE =
    "INSERT INTO recherche_plie (recherche_plie, rowid, texte) "
    "SELECT 'delete', {r}.message_id, plier({r}.texte) FROM recherche_a_retirer {r}";
constexpr std::string_view RETIRER_CLES =
    "INSERT INTO recherche_cles (recherche_cles, rowid, cles) "
    "SELECT 'delete', {r}.message_id, {cles} FROM recherche_a_retirer {r}";

// What the waiting messages add to each index. CROSS JOIN keeps the few
// waiting ids as the outer loop: with a plain join the planner carries the
// bound on the ids over to `messages` and walks the history up to it.
constexpr std::string_view INDEXER_PLIE =
    "INSERT INTO recherche_plie (rowid, texte) SELECT {r}.id, plier({r}.texte) "
    "FROM recherche_a_indexer a CROSS JOIN messages {r} ON {r}.id = a.message_id";
constexpr std::string_view INDEXER_CLES =
    "INSERT INTO recherche_cles (rowid, cles) SELECT {r}.id, {cles} "
    "FROM recherche_a_indexer a CROSS JOIN messages {r} ON {r}.id = a.message_id";

// The indexes of the raw texts that the folded ones replace, with their
// triggers, and the triggers that indexed each message by its own statement.
constexpr const char* ANCIENS_INDEX = R"sql(
DROP TRIGGER IF EXISTS index_retrait;
DROP TRIGGER IF EXISTS index_modif;
DROP TRIGGER IF EXISTS plie_ajout;
DROP TRIGGER IF EXISTS plie_retrait;
DROP TRIGGER IF EXISTS plie_modif;
DROP TRIGGER IF EXISTS cles_ajout;
DROP TRIGGER IF EXISTS cles_retrait;
DROP TRIGGER IF EXISTS cles_modif;
DROP TRIGGER IF EXISTS recherche_ajout;
DROP TRIGGER IF EXISTS recherche_retrait;
DROP TRIGGER IF EXISTS recherche_modif;
DROP TRIGGER IF EXISTS espaces_ajout;
DROP TRIGGER IF EXISTS espaces_retrait;
DROP TRIGGER IF EXISTS espaces_modif;
DROP TABLE IF EXISTS recherche_messages;
DROP TABLE IF EXISTS recherche_espaces;
)sql";

// Each conversation's latest message, which every page of the list shows:
// one small row instead of a search in the messages' index and a row of
// `messages`. A new message takes the place when its id is higher; when the
// latest one goes or changes, the place is looked for again ({c}: the
// conversation).
constexpr std::string_view DERNIER = R"sql(
INSERT INTO recherche_derniers SELECT {r}.conversation_id, {r}.id, {r}.texte WHERE 1
    ON CONFLICT (conversation_id) DO UPDATE SET message_id = excluded.message_id,
    texte = excluded.texte WHERE excluded.message_id >= message_id;
)sql";
constexpr std::string_view CHERCHER_DERNIER = R"sql(
INSERT INTO recherche_derniers SELECT conversation_id, id, texte FROM messages
    WHERE conversation_id = {c}
    AND NOT EXISTS (SELECT 1 FROM recherche_derniers WHERE conversation_id = {c})
    ORDER BY id DESC LIMIT 1;
)sql";

std::string dernier_retire(std::string_view c, std::string_view condition) {
    std::string sql = "DELETE FROM recherche_derniers WHERE conversation_id = {c}" +
                      std::string(condition) + ";" + std::string(CHERCHER_DERNIER);
    for (auto p = sql.find("{c}"); p != std::string::npos; p = sql.find("{c}", p + c.size()))
        sql.replace(p, 3, c);
    return sql;
}

// Every connection parses the triggers again: they are kept short.
std::string declencheurs() {
    auto declencheur = [](std::string_view nom, std::string_view quand, const std::string& corps) {
        return "CREATE TRIGGER IF NOT EXISTS " + std::string(nom) + " " + std::string(quand) +
               " BEGIN " + corps + " END;\n";
    };
    return declencheur("index_ajout", "AFTER INSERT ON messages", avec(A_INDEXER, "new")) +
           declencheur("desindex_retrait", "AFTER DELETE ON messages", avec(DESINDEXER, "old")) +
           declencheur("desindex_modif", "AFTER UPDATE OF id, texte ON messages",
                       avec(DESINDEXER, "old") + avec(A_INDEXER, "new")) +
           declencheur("stats_ajout", "AFTER INSERT ON messages WHEN " + avec(COMPTES, "new"),
                       avec(COMPTER, "new")) +
           declencheur("stats_retrait", "AFTER DELETE ON messages WHEN " + avec(COMPTES, "old"),
                       avec(DECOMPTER, "old")) +
           declencheur("stats_modif",
                       "AFTER UPDATE OF conversation_id, auteur, utilisateur_id, cree ON messages",
                       avec(DECOMPTER, "old") + avec(COMPTER, "new")) +
           declencheur("derniers_ajout", "AFTER INSERT ON messages", avec(DERNIER, "new")) +
           declencheur("derniers_retrait", "AFTER DELETE ON messages",
                       dernier_retire("old.conversation_id", " AND message_id = old.id")) +
           declencheur("derniers_modif", "AFTER UPDATE OF id, conversation_id, texte ON messages",
                       dernier_retire("old.conversation_id", "") +
                           dernier_retire("new.conversation_id", ""));
}

bool existe(Connexion& cx, const char* nom) {
    Instruction st(cx, "SELECT 1 FROM sqlite_master WHERE name = ?");
    st.lier(1, nom);
    return st.ligne_suivante();
}

long long compter(Connexion& cx, const char* sql) {
    Instruction st(cx, sql);
    st.ligne_suivante();
    return st.entier(0);
}

// Counters of the messages already stored, in one pass each: messages per
// day, author and (team replies) user, and each conversation's latest
// customer message; the window has no end, so a conversation has a customer
// message in it exactly when its latest one is.
void creer_statistiques(Connexion& cx) {
    cx.executer(R"sql(
CREATE TABLE stats_jour (
    jour TEXT NOT NULL,
    auteur TEXT NOT NULL,
    utilisateur_id NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (jour, auteur, utilisateur_id)
) WITHOUT ROWID;
CREATE TABLE stats_clients (
    conversation_id INTEGER NOT NULL PRIMARY KEY,
    dernier TEXT
) WITHOUT ROWID;
)sql");
    cx.executer(avec("INSERT INTO stats_jour SELECT {jour}, auteur, {uid}, count(*) "
                     "FROM messages {r} WHERE {comptes} GROUP BY 1, 2, 3",
                     "m")
                    .c_str());
    cx.executer(
        "INSERT INTO stats_clients SELECT conversation_id, max(cree) FROM messages "
        "WHERE auteur = 'client' GROUP BY conversation_id");
}

// Fills an index from the messages already stored, in steps of rising ids
// so the log shows how far a large history has got. `inserer` adds the
// messages with ids in (?1, ?2].
void indexer_historique(Connexion& cx, std::string_view nom, const std::string& inserer) {
    const long long total = compter(cx, "SELECT COUNT(*) FROM messages");
    if (total == 0) return;
    auto journal_ = journal("velk-whatsapp");
    const auto debut = std::chrono::steady_clock::now();
    journal_->info("{} : {} messages à indexer", nom, total);
    Instruction borne(cx,
                      "SELECT MAX(id), COUNT(*) FROM "
                      "(SELECT id FROM messages WHERE id > ? ORDER BY id LIMIT ?)");
    Instruction pas(cx, inserer);
    long long apres = compter(cx, "SELECT MIN(id) - 1 FROM messages");
    for (long long faits = 0;;) {
        borne.lier_tout(apres, PAS_INDEXATION).ligne_suivante();
        if (borne.est_nul(0)) break;
        const long long jusqua = borne.entier(0);
        faits += borne.entier(1);
        borne.reinitialiser();
        pas.lier_tout(apres, jusqua).executer();
        pas.reinitialiser();
        apres = jusqua;
        journal_->info("{} : {} / {} messages", nom, faits, total);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - debut)
                        .count();
    journal_->info("{} prêt en {:.1f} s", nom, static_cast<double>(ms) / 1000);
}

// Contentless, as the keys below: the folded text is made again from the
// message when one goes.
void creer_recherche(Connexion& cx) {
    cx.executer(
        "CREATE VIRTUAL TABLE recherche_plie USING fts5(texte, content='', tokenize='trigram')");
    indexer_historique(cx, "Index de recherche",
                       "INSERT INTO recherche_plie (rowid, texte) "
                       "SELECT id, plier(texte) FROM messages WHERE id > ?1 AND id <= ?2 AND "
                       "id NOT IN (SELECT message_id FROM recherche_a_indexer)");
}

void creer_espaces(Connexion& cx) {
    cx.executer(
        "CREATE VIRTUAL TABLE recherche_cles USING fts5("
        "cles, content='', tokenize='ascii')");
    indexer_historique(cx, "Index des mots voisins",
                       avec("INSERT INTO recherche_cles (rowid, cles) "
                            "SELECT {r}.id, {cles} FROM messages {r} "
                            "WHERE {r}.id > ?1 AND {r}.id <= ?2 AND "
                            "{r}.id NOT IN (SELECT message_id FROM recherche_a_indexer)",
                            "m"));
}

// The latest message of each conversation: max() gives the row its text.
void creer_derniers(Connexion& cx) {
    cx.executer(R"sql(
CREATE TABLE recherche_derniers (
    conversation_id INTEGER PRIMARY KEY,
    message_id INTEGER NOT NULL,
    texte
);
INSERT INTO recherche_derniers SELECT conversation_id, max(id), texte FROM messages
    GROUP BY conversation_id;
)sql");
}

}  // namespace

void installer_derives(Connexion& cx) {
    cx.executer(INDEX);
    if (!existe(cx, "stats_jour")) creer_statistiques(cx);
    cx.executer(ANCIENS_INDEX);
    // Before the indexes: one filled from the history leaves the waiting
    // messages to the queue, which feeds both below.
    cx.executer(FILE_INDEXATION);
    if (!existe(cx, "recherche_plie")) creer_recherche(cx);
    if (!existe(cx, "recherche_cles")) creer_espaces(cx);
    if (!existe(cx, "recherche_derniers")) creer_derniers(cx);
    cx.executer(declencheurs().c_str());
    installer_attentes(cx);
    // What other programs wrote since (they leave their messages waiting).
    indexer_en_attente(cx);
}

// Runs the two statements (each ending in a condition on `colonne`) over the
// rows of `file`, in steps of rising ids, then deletes them; once at least
// `a_partir_de` wait. As a history is indexed at opening: a statement's
// sub-journal stays in memory (store/sqlite.cpp), and a step bounds it.
void vider_par_pas(Connexion& cx, std::string_view file, const std::string& plie,
                   const std::string& cles, long long a_partir_de) {
    // One step: how many wait (up to a step) and the last of them.
    Instruction pas(cx, "SELECT COUNT(*), MAX(message_id) FROM (SELECT message_id FROM " +
                            std::string(file) + " ORDER BY message_id LIMIT ?)");
    Instruction vider(cx, "DELETE FROM " + std::string(file) + " WHERE message_id <= ?");
    for (long long n = PAS_INDEXATION; n == PAS_INDEXATION;) {
        pas.lier(1, PAS_INDEXATION).ligne_suivante();
        n = pas.entier(0);
        const long long dernier = pas.entier(1);
        pas.reinitialiser();
        if (n == 0 || n < a_partir_de) return;
        Instruction(cx, plie).lier(1, dernier).executer();
        Instruction(cx, cles).lier(1, dernier).executer();
        vider.lier(1, dernier).executer();
        vider.reinitialiser();
    }
}

void indexer_en_attente(Connexion& cx, long long a_partir_de) {
    static const std::string retirer_plie = avec(RETIRER_PLIE, "r") + " WHERE r.message_id <= ?",
                             retirer_cles = avec(RETIRER_CLES, "r") + " WHERE r.message_id <= ?",
                             plie = avec(INDEXER_PLIE, "m") + " WHERE a.message_id <= ?",
                             cles = avec(INDEXER_CLES, "m") + " WHERE a.message_id <= ?";
    // Out first, whatever their number: a message changed then indexed again
    // keeps its id.
    vider_par_pas(cx, "recherche_a_retirer", retirer_plie, retirer_cles, 1);
    vider_par_pas(cx, "recherche_a_indexer", plie, cles, a_partir_de);
}

const char* sql_indexer_en_attente() {
    static const std::string sql = avec(RETIRER_PLIE, "r") + ";\n" + avec(RETIRER_CLES, "r") +
                                   ";\nDELETE FROM recherche_a_retirer;\n" +
                                   avec(INDEXER_PLIE, "m") + ";\n" + avec(INDEXER_CLES, "m") +
                                   ";\nDELETE FROM recherche_a_indexer;";
    return sql.c_str();
}

}  // namespace velk::store
