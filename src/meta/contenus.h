// What one customer message of a notification carries, in the words the
// team and the agent read: texts, files' mentions, locations, contact cards,
// flow answers, orders and replies; the events on a message already there
// (reactions, edits, deletions) and number changes; Meta's errors and the ad
// a customer came from, as notes. Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

#include "commun/json.h"
#include "meta/notifications.h"

namespace velk::meta {

// Reads `message` (one member of a change's `messages`) into `m`: its texte,
// nature, cible, position, the new ids of a number change and its notes.
// The sender's ids, name and time are left to the caller.
void lire_contenu(const Json& message, MessageWhatsApp& m);

// A French note for each error of an `errors` array ("Meta signale : …"
// with the reason of meta/codes.h); none when it is missing or mistyped.
std::vector<std::string> notes_erreurs(const Json& erreurs);

// The French reason of one of Meta's errors, with its code (raison_echec),
// its text read from `error_data.details`, else `message`, else `title`.
std::string raison_erreur(const Json& erreur);
// Its code, 0 when it gives none.
long long code_erreur(const Json& erreur);

}  // namespace velk::meta
