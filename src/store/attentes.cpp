#include "store/attentes.h"

#include <string>

#include "store/sqlite.h"

namespace velk::store {

namespace {

constexpr const char* TABLE = R"sql(
CREATE TABLE attentes_equipe (
    conversation_id INTEGER PRIMARY KEY,
    reponse_id INTEGER NOT NULL,
    reponse_cree TEXT NOT NULL,
    client_id INTEGER,
    client_cree TEXT
);
)sql";

// The row of the conversation(s) `{c}` made again from its messages: one
// search for the last reply by the messages' index, one for the customer's
// message after it.
constexpr std::string_view REFAIRE = R"sql(
DELETE FROM attentes_equipe WHERE conversation_id = {c};
INSERT INTO attentes_equipe
    SELECT t.conversation_id, t.id, t.cree, c.id, c.cree FROM
    (SELECT conversation_id, id, cree FROM messages
     WHERE conversation_id = {c} AND auteur = 'technicien' ORDER BY id DESC LIMIT 1) t
    LEFT JOIN messages c ON c.id = (SELECT id FROM messages
        WHERE conversation_id = {c} AND auteur = 'client' AND id > t.id ORDER BY id LIMIT 1);
)sql";

std::string refaire(std::string_view c) {
    std::string sql(REFAIRE);
    for (auto p = sql.find("{c}"); p != std::string::npos; p = sql.find("{c}", p + c.size()))
        sql.replace(p, 3, c);
    return sql;
}

// A reply takes the place when it is the latest; a customer's message after
// the reply is the first one when none came before it.
constexpr const char* AJOUT = R"sql(
CREATE TRIGGER IF NOT EXISTS attentes_ajout AFTER INSERT ON messages
    WHEN new.auteur IN ('technicien', 'client') BEGIN
INSERT INTO attentes_equipe SELECT new.conversation_id, new.id, new.cree, NULL, NULL
    WHERE new.auteur = 'technicien'
    ON CONFLICT (conversation_id) DO UPDATE SET reponse_id = excluded.reponse_id,
    reponse_cree = excluded.reponse_cree, client_id = NULL, client_cree = NULL
    WHERE excluded.reponse_id >= reponse_id;
UPDATE attentes_equipe SET client_id = new.id, client_cree = new.cree
    WHERE conversation_id = new.conversation_id AND new.auteur = 'client'
    AND new.id > reponse_id AND (client_id IS NULL OR new.id < client_id);
END;
)sql";

std::string declencheurs() {
    return AJOUT + ("CREATE TRIGGER IF NOT EXISTS attentes_retrait AFTER DELETE ON messages "
                    "WHEN old.auteur IN ('technicien', 'client') BEGIN " +
                    refaire("old.conversation_id") +
                    " END;\n"
                    "CREATE TRIGGER IF NOT EXISTS attentes_modif "
                    "AFTER UPDATE OF id, conversation_id, auteur, cree ON messages BEGIN " +
                    refaire("old.conversation_id") + refaire("new.conversation_id") + " END;\n");
}

// Every conversation's row in one pass: its last reply (max() gives the row
// its time), then the customer's first message after it.
constexpr const char* REMPLIR = R"sql(
INSERT INTO attentes_equipe
    SELECT t.conversation_id, t.id, t.cree, c.id, c.cree FROM
    (SELECT conversation_id, max(id) AS id, cree FROM messages
     WHERE auteur = 'technicien' GROUP BY conversation_id) t
    LEFT JOIN messages c ON c.id = (SELECT min(id) FROM messages
        WHERE conversation_id = t.conversation_id AND auteur = 'client' AND id > t.id);
)sql";

}  // namespace

// The hand-off is one search in the events' index (conversation, type, time).
// The customer's first message since a takeover is looked for only where
// the takeover came after the team's last reply.
const std::string_view SQL_ATTENTES =
    "SELECT e.*, CASE WHEN e.reprise IS NOT NULL AND (e.reponse_cree IS NULL OR "
    "e.reponse_cree < e.reprise) THEN (SELECT MIN(m.cree) FROM messages m WHERE "
    "m.conversation_id = e.id AND m.auteur = 'client' AND m.cree >= e.reprise) END FROM ("
    "SELECT c.id, (SELECT MAX(v.cree) FROM evenements v WHERE v.conversation_id = c.id "
    "AND v.type = 'transfert') AS transfert, (SELECT MAX(v.cree) FROM evenements v "
    "WHERE v.conversation_id = c.id AND v.type = 'reprise') AS reprise, "
    "a.reponse_cree, a.client_cree "
    "FROM conversations c LEFT JOIN attentes_equipe a ON a.conversation_id = c.id "
    "WHERE (c.etat = 'humain') = 1 ORDER BY c.maj DESC, c.id DESC LIMIT ?1) e";

void installer_attentes(Connexion& cx) {
    Instruction existe(cx, "SELECT 1 FROM sqlite_master WHERE name = 'attentes_equipe'");
    if (!existe.ligne_suivante()) {
        cx.executer(TABLE);
        cx.executer(REMPLIR);
    }
    cx.executer(declencheurs().c_str());
}

}  // namespace velk::store
