// UTF-8 text helpers. Every length here counts code points, never bytes, and
// no helper ever splits a multi-byte sequence.
#pragma once

#include <string>
#include <string_view>

namespace velk::texte {

// Number of code points (invalid bytes count as one each).
std::size_t longueur(std::string_view s);

// The first n code points of s.
std::string couper(std::string_view s, std::size_t n);

// s without leading and trailing Unicode white space.
std::string rogner(std::string_view s);

// Full Unicode lower case, e.g. "ÉTÉ" -> "été"; invalid bytes become U+FFFD.
std::string minuscules(std::string_view s);

// Full Unicode upper case, e.g. "straße" -> "STRASSE"; invalid bytes become U+FFFD.
std::string majuscules(std::string_view s);

// ASCII-only lower case, as SQLite's LIKE and NOCASE fold.
std::string minuscules_ascii(std::string_view s);

// Only the ASCII digits of s, in order.
std::string chiffres(std::string_view s);

// True when every byte is an ASCII digit and s is not empty.
bool tout_chiffres(std::string_view s);

// Parses a whole decimal number; false on empty, sign-only or trailing text.
bool entier(std::string_view s, long long& out);

// The form a forgiving search compares: lower case (simple mapping), letters
// without their accents ("Écran" -> "ecran"), combining accents dropped.
// Bytes are read as SQLite reads them, a stray byte as the code point of its
// value; the result is valid UTF-8. The same text always gives the same form.
std::string plier(std::string_view s);

// Replaces invalid UTF-8 sequences with U+FFFD so JSON and templates never fail.
std::string valide_utf8(std::string_view s);

// `s` with every occurrence of `secret` replaced by "***": peers and libraries
// may echo a key or token they were sent into an error text. An empty secret
// leaves the text as it is.
std::string sans_secret(std::string s, std::string_view secret);

}  // namespace velk::texte
