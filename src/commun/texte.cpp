/*
 * Measures, cuts, trims, converts and cleans UTF-8 text. longueur and couper step by leading byte
 * and accept damaged input, while trimming and case mapping first pass it through valide_utf8,
 * because the libraries behind them reject malformed sequences. The ASCII helpers work byte by
 * byte, which leaves multi-byte characters alone since their bytes are 0x80 or above.
 */
#include "commun/texte.h"

#include <unicase.h>
#include <unictype.h>
#include <utf8cpp/utf8.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>

namespace velk::texte {

namespace {

// Length of the sequence that starts with byte c; a stray byte counts alone.
std::size_t pas_utf8(unsigned char c) {
    // The top bits of the leading byte give the length: 0xC3 >> 5 is 6, so "é" takes two bytes.
    // The bytes that follow are not looked at.
    if (c < 0x80) return 1;
    if ((c >> 5) == 6) return 2;
    if ((c >> 4) == 14) return 3;
    if ((c >> 3) == 30) return 4;
    return 1;
}

}  // namespace

std::size_t longueur(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        // A sequence cut short at the end of s may push i past the size; it still counts as one.
        i += pas_utf8(static_cast<unsigned char>(s[i]));
    }
    return n;
}

std::string couper(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t compte = 0; i < s.size() && compte < n; ++compte) {
        // For "été" and n = 2, i goes 0, 2, 3 and the result is "ét".
        i = std::min(s.size(), i + pas_utf8(static_cast<unsigned char>(s[i])));
    }
    return std::string(s.substr(0, i));
}

namespace {

// Unicode White_Space, plus the information separators U+001C..U+001F that
// C's isspace also counts.
bool blanc(char32_t c) {
    return uc_is_property_white_space(c) || (c >= 0x1c && c <= 0x1f);
}

using Conversion = decltype(&u8_tolower);

// Full case mapping, context included (a final sigma, "ß" -> "SS"), with no
// language-specific rule.
std::string casse(std::string_view s, Conversion conversion) {
    std::string propre = valide_utf8(s);
    std::size_t taille = 0;
    // The library allocates with malloc and adds no terminator: hence free as the deleter and
    // taille for the length.
    std::unique_ptr<uint8_t, decltype(&std::free)> resultat(
        conversion(reinterpret_cast<const uint8_t*>(propre.data()), propre.size(), nullptr, nullptr,
                   nullptr, &taille),
        &std::free);
    if (!resultat) throw std::bad_alloc();  // its only failure once the input is valid
    return std::string(reinterpret_cast<const char*>(resultat.get()), taille);
}

}  // namespace

std::string rogner(std::string_view s) {
    std::string propre = valide_utf8(s);
    auto debut = propre.begin();
    auto fin = propre.end();
    while (debut != fin) {
        // Decoding moves a copy, so the first character that is not blank stays in the result.
        auto suivant = debut;
        if (!blanc(utf8::next(suivant, fin))) break;
        debut = suivant;
    }
    while (fin != debut) {
        auto precedent = fin;
        if (!blanc(utf8::prior(precedent, debut))) break;
        fin = precedent;
    }
    return std::string(debut, fin);
}

std::string minuscules(std::string_view s) {
    return casse(s, u8_tolower);
}

std::string majuscules(std::string_view s) {
    return casse(s, u8_toupper);
}

std::string minuscules_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string chiffres(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool tout_chiffres(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool entier(std::string_view s, long long& out) {
    if (s.empty()) return false;
    // from_chars accepts a minus sign but no plus or blank, and reports overflow through err. On
    // "12a" out already holds 12 when false is returned, so callers must read it on success alone.
    auto [fin, err] = std::from_chars(s.data(), s.data() + s.size(), out);
    return err == std::errc() && fin == s.data() + s.size();
}

std::string valide_utf8(std::string_view s) {
    if (utf8::is_valid(s.begin(), s.end())) return std::string(s);
    std::string out;
    utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(out));
    return out;
}

std::string sans_secret(std::string s, std::string_view secret) {
    static constexpr std::string_view MASQUE = "***";
    // An empty secret would match at each position and the loop would never end.
    if (secret.empty()) return s;
    // The search resumes after the mask, which may itself contain the secret.
    for (auto i = s.find(secret); i != std::string::npos; i = s.find(secret, i + MASQUE.size()))
        s.replace(i, secret.size(), MASQUE);
    return s;
}

}  // namespace velk::texte
