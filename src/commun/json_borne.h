// JSON that comes from outside the program (webhook, simulator, workshop
// system, model API, settings rows): bounded in size and depth before it is
// parsed, and turned back into text without unbounded recursion. The JSON
// library parses without recursing but copies, compares and writes a value
// recursively, so a value nested 100,000 deep would overflow the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commun/json.h"

namespace velk {

// Deepest nesting accepted: arrays and objects inside one another.
inline constexpr std::size_t PROFONDEUR_MAX_JSON = 64;
// Longest JSON text taken from a peer: far above any real notification,
// repair record or model answer.
inline constexpr std::size_t TAILLE_MAX_JSON = 4 * 1024 * 1024;

// The value of `texte`, or a discarded value (is_discarded()) when the text is
// not JSON, is longer than `taille_max` bytes or nests deeper than
// PROFONDEUR_MAX_JSON: each counts as malformed.
Json lire_json(std::string_view texte, std::size_t taille_max);

// The same, throwing Json::parse_error where lire_json gives a discarded value.
Json lire_json_ou_lever(std::string_view texte, std::size_t taille_max);

// Nesting depth of a value (a scalar: 0, [] or {}: 1), found without recursion.
std::size_t profondeur_json(const Json& valeur);

// The value as compact JSON, invalid UTF-8 replaced. A value nested deeper
// than PROFONDEUR_MAX_JSON is refused with Erreur (invalide) rather than
// written recursively.
std::string texte_json(const Json& valeur);

// Readers of a member whose presence and type are not guaranteed: outside JSON
// and records alike go through these rather than operator[], which would insert
// into an object or throw on anything else.

// The member `cle` of `objet`; a null value when `objet` is not an object or
// has no such member.
const Json& membre(const Json& objet, std::string_view cle);

// The member `cle` when it is a string; empty text otherwise.
std::string texte_membre(const Json& objet, std::string_view cle);

// A string as it is, a whole number in its decimal writing (peers send ids
// either way); empty text for anything else.
std::string texte_ou_nombre(const Json& valeur);

}  // namespace velk
