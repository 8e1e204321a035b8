// The shop's duties over its customers' data: erasing a customer, reading
// all that is kept about one, the conversations past their retention, and the
// journal of sensitive actions.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "store/donnees_clients.h"

#include "store/sqlite.h"

namespace velk::store {

namespace {

// Deleting an account empties utilisateur_id but keeps the row, hence the separate copy of the
// name. The last two indexes end in id, so one user's or one type's latest rows are read in order
// without a sort.
constexpr const char* SCHEMA_JOURNAL = R"sql(
-- Who did what among the actions that reach customers' data or the shop's
-- keys: kept a year. `nom` is the user's name at the time (or what a refused
-- login typed), so a row stays readable once the account is gone.
CREATE TABLE IF NOT EXISTS journal_actions (
    id INTEGER PRIMARY KEY,
    cree TEXT NOT NULL,
    utilisateur_id INTEGER REFERENCES utilisateurs(id) ON DELETE SET NULL,
    nom TEXT NOT NULL DEFAULT '',
    adresse TEXT NOT NULL DEFAULT '',
    type TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ix_journal_actions_cree ON journal_actions(cree);
CREATE INDEX IF NOT EXISTS ix_journal_actions_utilisateur ON journal_actions(utilisateur_id, id);
CREATE INDEX IF NOT EXISTS ix_journal_actions_type ON journal_actions(type, id);
)sql";

// Each step of an erasure, on the conversation's id. Meta's ids go first,
// while the rows that name them are still there. The messages go before the
// conversation, one statement for them all: their triggers take each one out
// of the search indexes and the counters, and the cascade of their own rows
// (sends, read marks, files, turns waiting) follows them.
constexpr const char* ETAPES_EFFACEMENT[] = {
    "DELETE FROM recus_meta WHERE meta_id IN (SELECT l.meta_id FROM lectures_meta l "
    "JOIN messages m ON m.id = l.message_id WHERE m.conversation_id = ?1)",
    "DELETE FROM statuts_en_attente WHERE meta_id IN "
    "(SELECT meta_id FROM envois_meta WHERE conversation_id = ?1 AND meta_id IS NOT NULL)",
};
// Then the rows of TABLES_DE_CONVERSATION, then these.
constexpr const char* FIN_EFFACEMENT[] = {
    // Rows of the counters and the list kept per conversation: nothing of
    // the customer's may stay, not even an empty one.
    "DELETE FROM recherche_derniers WHERE conversation_id = ?1",
    "DELETE FROM stats_clients WHERE conversation_id = ?1",
    "DELETE FROM conversations WHERE id = ?1",
};

// A conversation's time of last activity: its latest message, or its own
// last change when it has none.
constexpr const char* DERNIERE_ACTIVITE =
    "COALESCE((SELECT max(m.cree) FROM messages m WHERE m.conversation_id = c.id), c.maj)";

// For a query with one parameter that gives exactly one row, as a COUNT(*) does even when nothing
// matches: the result of ligne_suivante is therefore not looked at.
long long compter(Connexion& cx, const char* sql, long long conv) {
    Instruction st(cx, sql);
    st.lier(1, conv);
    st.ligne_suivante();
    return st.entier(0);
}

// Adds one row and nothing else: the caller picks the time and opens the transaction, so the row
// can go in along with the change it describes.
void inserer_action(Connexion& cx, const std::string& cree,
                    const DonneesClients::ActionSensible& a) {
    Instruction(cx,
                "INSERT INTO journal_actions (cree, utilisateur_id, nom, adresse, type, detail) "
                "VALUES (?, ?, ?, ?, ?, ?)")
        .lier_tout(cree, a.utilisateur_id, a.nom, a.adresse, a.type, a.detail)
        .executer();
}

}  // namespace

void installer_journal_actions(Connexion& cx) {
    cx.executer(SCHEMA_JOURNAL);
}

// Writes one action through a connection of its own, without a DonneesClients object. The table is
// created first if missing, since the program may not have opened this database yet.
void journaliser_hors_programme(const std::filesystem::path& base, const std::string& cree,
                                const DonneesClients::ActionSensible& action) {
    Connexion cx(base.string());
    // Takes the write lock at once, so that creating the table and adding the row are kept or
    // undone together.
    cx.executer("BEGIN IMMEDIATE");
    try {
        installer_journal_actions(cx);
        inserer_action(cx, cree, action);
        cx.executer("COMMIT");
    } catch (...) {
        // SQLite ends the transaction by itself on some errors, such as a full disk. A ROLLBACK
        // would then fail in its turn and hide the first exception.
        if (cx.en_transaction()) cx.executer("ROLLBACK");
        throw;
    }
}

// Erases one conversation and all its rows, and returns what was found, with the storage names of
// its files. This method removes no stored file itself: the caller gets the names. For an unknown
// number, or a conversation active since `inactive_avant`, `trouve` stays false, nothing is
// deleted and no trace is written.
DonneesClients::Effacement DonneesClients::effacer_client(const std::string& telephone,
                                                          const ActionSensible& trace,
                                                          const std::string& inactive_avant) {
    Effacement fait;
    _ecrire([&](Connexion& cx) {
        // Started afresh inside the block, so that running it again would not list the same files
        // twice.
        fait = {};
        // The age is tested again here, in the write itself: a customer who wrote after the list
        // of inactive conversations was made is left alone. The comparison is strict, so a last
        // activity equal to the limit keeps the conversation. An empty limit drops the condition.
        Instruction trouver(cx, std::string("SELECT c.id FROM conversations c WHERE c.telephone = "
                                            "?1 AND (?2 = '' OR ") +
                                    DERNIERE_ACTIVITE + " < ?2)");
        trouver.lier_tout(telephone, inactive_avant);
        if (!trouver.ligne_suivante()) return;
        const long long conv = trouver.entier(0);
        fait.trouve = true;
        // Counted now, as the rows are gone once the steps below have run.
        fait.messages =
            compter(cx, "SELECT COUNT(*) FROM messages WHERE conversation_id = ?", conv);
        // Read before the deletions too, which take the only record of these names. Rows without a
        // name are left out, so three rows of which one has a NULL stockage give `fichiers` = 2.
        Instruction stockages(cx,
                              "SELECT stockage FROM fichiers WHERE conversation_id = ? "
                              "AND stockage IS NOT NULL AND stockage != ''");
        stockages.lier(1, conv);
        while (stockages.ligne_suivante()) fait.stockages.push_back(stockages.texte(0));
        fait.fichiers = static_cast<long long>(fait.stockages.size());
        // Freed pages are overwritten, so the file keeps no readable trace of
        // the rows; only for this write, which is rare.
        cx.executer("PRAGMA secure_delete = ON");
        // The setting belongs to the connection and not to the transaction: a rollback would not
        // put it back, so both ways out turn it off.
        try {
            for (const char* sql : ETAPES_EFFACEMENT) Instruction(cx, sql).lier(1, conv).executer();
            // A table name cannot be bound as a parameter, so it is joined into the text; the id
            // alone is bound.
            for (std::string_view table : TABLES_DE_CONVERSATION)
                Instruction(cx, "DELETE FROM " + std::string(table) + " WHERE conversation_id = ?1")
                    .lier(1, conv)
                    .executer();
            for (const char* sql : FIN_EFFACEMENT) Instruction(cx, sql).lier(1, conv).executer();
        } catch (...) {
            cx.executer("PRAGMA secure_delete = OFF");
            throw;
        }
        cx.executer("PRAGMA secure_delete = OFF");
        // Written in the same block as the deletions, and only once they have all succeeded.
        inserer_action(cx, maintenant(), trace);
        _changement({telephone, 0, {}, false, {}});
    });
    return fait;
}

// Numbers of the conversations quiet since before `avant`, the longest quiet first, so a limited
// call takes the oldest ones.
std::vector<std::string> DonneesClients::conversations_inactives(const std::string& avant,
                                                                 long long limite) const {
    auto cx = _cx();
    Instruction st(*cx, std::string("SELECT telephone FROM (SELECT c.telephone, ") +
                            DERNIERE_ACTIVITE +
                            " AS derniere FROM conversations c) WHERE derniere < ? "
                            "ORDER BY derniere LIMIT ?");
    // SQLite reads a negative LIMIT as no limit at all: -1 becomes 0 here and gives no number
    // instead of every one.
    st.lier_tout(avant, std::max(limite, 0LL));
    std::vector<std::string> numeros;
    while (st.ligne_suivante()) numeros.push_back(st.texte(0));
    return numeros;
}

// Uses the same activity expression and the same strict comparison as conversations_inactives,
// without its limit. The two must change together, or the count would no longer match the list.
long long DonneesClients::nb_conversations_inactives(const std::string& avant) const {
    auto cx = _cx();
    Instruction st(*cx, std::string("SELECT COUNT(*) FROM conversations c WHERE ") +
                            DERNIERE_ACTIVITE + " < ?");
    st.lier(1, avant);
    st.ligne_suivante();
    return st.entier(0);
}

// Finds the conversation by its number, then reads its messages and events by its id. An unknown
// number gives nullopt, while a known one without messages or events still gives a result.
std::optional<DonneesClients::DonneesClient> DonneesClients::donnees_client(
    const std::string& telephone) const {
    auto cx = _cx();
    // Left joins keep a conversation that has no assigned user or shop. Both names come from a
    // column called nom, so each needs its own alias to be told apart in the row.
    Instruction conv(*cx,
                     "SELECT c.id, c.telephone, c.prenom, c.etat, c.motif, c.resume, c.urgence, "
                     "c.canal, c.maj, u.nom AS attribue_nom, b.nom AS boutique "
                     "FROM conversations c LEFT JOIN utilisateurs u ON u.id = c.attribue_a "
                     "LEFT JOIN boutiques b ON b.id = c.boutique_id WHERE c.telephone = ?");
    conv.lier(1, telephone);
    if (!conv.ligne_suivante()) return std::nullopt;
    DonneesClient d;
    d.conversation = conv.ligne();
    // The row is keyed by column name: c.id must stay in the SELECT above.
    const long long id = d.conversation["id"].get<long long>();
    // Whole, however long: a hand-over leaves nothing out. One
    // conversation's rows, read by its index.
    Instruction messages(*cx,
                         "SELECT m.id, m.cree, m.auteur, u.nom AS utilisateur, m.texte "
                         "FROM messages m LEFT JOIN utilisateurs u ON u.id = m.utilisateur_id "
                         "WHERE m.conversation_id = ? ORDER BY m.id");
    messages.lier(1, id);
    d.messages = messages.lignes();
    Instruction evenements(*cx,
                           "SELECT e.cree, e.type, e.motif, u.nom AS utilisateur "
                           "FROM evenements e LEFT JOIN utilisateurs u ON u.id = e.utilisateur_id "
                           "WHERE e.conversation_id = ? ORDER BY e.id");
    evenements.lier(1, id);
    d.evenements = evenements.lignes();
    return d;
}

void DonneesClients::journaliser(const ActionSensible& action) {
    _ecrire([&](Connexion& cx) { inserer_action(cx, maintenant(), action); });
}

// Latest entries first. Each filter drops out when not given, a NULL user or an empty type, and
// both apply when both are given. As above, a negative limit gives no rows.
Json DonneesClients::journal_actions(std::optional<long long> utilisateur_id,
                                     const std::string& type, long long limite) const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT id, cree, utilisateur_id, nom, adresse, type, detail "
                   "FROM journal_actions WHERE (?1 IS NULL OR utilisateur_id = ?1) "
                   "AND (?2 = '' OR type = ?2) ORDER BY id DESC LIMIT ?3");
    st.lier_tout(utilisateur_id, type, std::max(limite, 0LL));
    return st.lignes();
}

// One row for each user id in the journal, sorted by name, under the account's present name, or
// one kept in the journal when the account gives none. Rows without a user id, such as those of
// deleted accounts, are left out.
Json DonneesClients::personnes_du_journal() const {
    auto cx = _cx();
    Instruction st(*cx,
                   "SELECT j.utilisateur_id, COALESCE(u.nom, max(j.nom)) AS nom "
                   "FROM journal_actions j LEFT JOIN utilisateurs u ON u.id = j.utilisateur_id "
                   "WHERE j.utilisateur_id IS NOT NULL GROUP BY j.utilisateur_id ORDER BY 2");
    return st.lignes();
}

// Returns a copy made under the shared lock: other readers may run meanwhile, a writer waits, and
// the caller holds no lock afterwards. With no parameters the result is an empty object, not null.
Json DonneesClients::params_en_memoire() const {
    std::shared_lock memoire(_params_verrou);
    Json tous = Json::object();
    for (const auto& [cle, valeur] : _params) tous[cle] = valeur;
    return tous;
}

// Deletes the entries older than `avant`, keeping one written at that very time, and returns how
// many went.
int DonneesClients::oublier_actions(const std::string& avant) {
    int n = 0;
    _ecrire([&](Connexion& cx) {
        Instruction(cx, "DELETE FROM journal_actions WHERE cree < ?").lier(1, avant).executer();
        // Read straight after the DELETE, before another statement on this connection can change
        // the count.
        n = cx.changements();
    });
    return n;
}

}  // namespace velk::store
