// Structures derived from the stored rows and kept only for speed: the
// trigram index of the folded message texts (no accents, lower case) and the
// index of the words each side of their spaces, each conversation's latest
// message, the statistics counters and a few indexes.
// Triggers keep them in step with every write to `messages`, whoever makes
// it, so they never disagree with the rows they summarise; nothing a caller
// stores or reads changes because of them. The search indexes alone are fed
// once for many messages, before a commit (indexer_en_attente): until then
// the new and changed messages wait in recherche_a_indexer, which the search
// reads too, and the texts of the indexed ones that changed or went wait in
// recherche_a_retirer. No trigger calls a function that only the program
// registers (plier, store/sqlite.h): any SQLite tool can insert, change and
// delete messages, and the program folds what waits at its next write or
// opening.
#pragma once

namespace velk::store {

class Connexion;

// Creates whatever is missing and fills it from the rows already stored (a
// database made before these structures existed). Runs inside the opening
// transaction, so a fill cut short leaves nothing half built. Logs its
// progress when there is a large history to index.
void installer_derives(Connexion& cx);

// Takes out of the search indexes the texts waiting to leave them, then
// feeds them with the messages waiting, and empties the queue, once at least
// `a_partir_de` wait. The store's transactions run
// it before their commit; messages left waiting (by other programs, or by a
// lot of customers' messages) wait for the next one or the next opening, and
// the search still finds them.
void indexer_en_attente(Connexion& cx, long long a_partir_de = 1);
// The same as SQL text, for a plain sqlite3 handle.
const char* sql_indexer_en_attente();

}  // namespace velk::store
