// Secure random values, HMAC-SHA256 and constant-time comparison.
#pragma once

#include <string>
#include <string_view>

namespace velk::crypto {

// n random bytes from the system's secure source, as lower-case hex (2n characters).
std::string hasard_hex(std::size_t n);

// n random bytes as URL-safe base64 without padding.
std::string hasard_url(std::size_t n);

// HMAC-SHA256 of message under key, as lower-case hex.
std::string hmac_sha256_hex(std::string_view cle, std::string_view message);

// Comparison whose time does not depend on where the texts differ.
bool egal_constant(std::string_view a, std::string_view b);

// Salted Argon2id hash in its self-describing text form (19 MiB, 2 passes);
// verification in constant time, with the parameters the stored hash names,
// so older hashes keep verifying. Each run holds its hash's memory: at most
// two hash or verify at once in the process, the others wait their turn a
// few seconds, then fail with an Erreur of kind indisponible. A check of
// `prioritaire` (a login from a trusted address) takes the next free place
// before any other waiting: a flood of logins from elsewhere does not make
// the shop's own wait.
std::string hacher_mot_de_passe(std::string_view mot_de_passe);
bool verifier_mot_de_passe(std::string_view mot_de_passe, std::string_view hache,
                           bool prioritaire = false);
// True when the hash was made with other parameters than hacher_mot_de_passe's.
bool mot_de_passe_a_rehacher(std::string_view hache);

}  // namespace velk::crypto
