// The session cookie: the session's JSON and its expiry, signed with
// HMAC-SHA256 under the secret kept in the settings. The expiry is inside the
// signed part, so an old cookie replayed after it is refused by the server.
#pragma once

#include <optional>
#include <string>

#include "commun/json.h"

namespace velk::web::cookie_session {

inline constexpr const char* NOM = "session";
inline constexpr long long DUREE_S = 12 * 3600;

std::string signer(const Json& donnees, const std::string& cle, long long expire_a);

// The session data when the signature holds and the expiry is still ahead.
std::optional<Json> verifier(const std::string& valeur, const std::string& cle,
                             long long maintenant);

// The whole Set-Cookie value for a session expiring at expire_a (Unix
// seconds); `securise` (the page came over HTTPS) adds Secure, so that the
// browser never sends it over plain HTTP.
std::string entete_set_cookie(const std::string& valeur, long long expire_a, bool securise = false);

}  // namespace velk::web::cookie_session
