// Console sessions: a random id in the signed cookie, its record in the
// store. The record is what ends a session for every copy of its cookie:
// logout deletes it; a password change, a reset and a deactivation delete the
// user's others, or all of them (Store::FinSessions). Records survive a
// restart and expire as the cookie does, 12 hours after the last request.
// A login while the database cannot write keeps its record in memory.
#pragma once

#include <optional>
#include <string>

#include "pages/contexte.h"

namespace velk::pages {

// Starts a new session of `uid` for this browser: nothing of the old one
// survives, so a token or message planted before cannot follow the user in.
// False when the database could not record it: it lives in memory until it
// can (Store::creer_session).
bool ouvrir_session(Contexte& ctx, Echange& e, long long uid);

// The user of the request's session when its record is valid and names the
// same user; otherwise the session loses its user. Moves the record's expiry
// along with the cookie's, writing it at most every few minutes and going on
// without when the database cannot write.
std::optional<long long> utilisateur_de_session(Contexte& ctx, Echange& e);

// Ends this browser's session, its record first.
void fermer_session(Contexte& ctx, Echange& e);

// Gives this browser a new session of the same user, the old record gone
// with every copy of its cookie: after a change of one's own password.
void renouveler_session(Contexte& ctx, Echange& e);

// Session records were just deleted: the event streams of the sessions
// gone close now, not at their next check.
void sessions_terminees(Contexte& ctx);

// The id of the request's session (empty when it has none).
std::string id_session(const Echange& e);

}  // namespace velk::pages
