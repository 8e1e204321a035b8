// Each conversation's last team reply and its customer's first message after
// it, kept in attentes_equipe by triggers on `messages` (plain SQL, in the
// transaction of the write, whoever makes it), so that the list learns since
// when each customer waits for a person from one row per conversation
// instead of a walk through its messages. A row exists while the
// conversation has a team reply.
#pragma once

#include <string_view>

namespace velk::store {

class Connexion;

// Creates the table and its triggers when missing, the table filled from the
// rows already stored. Runs inside the opening transaction.
void installer_attentes(Connexion& cx);

// What Store::attentes() reads: per team conversation (the MAX_CONVERSATIONS
// changed last, ?1), its id, its last hand-off's time, its last takeover's,
// its last team reply's, its customer's first message's after that reply, and
// after a takeover later than the reply, its customer's first message's since
// (each NULL when none).
extern const std::string_view SQL_ATTENTES;

}  // namespace velk::store
