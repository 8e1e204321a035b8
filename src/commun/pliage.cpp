// Folding for a search that forgives accents and case. Text is read the way
// SQLite reads it (a stray byte is taken as the code point of its value), so
// that LIKE on a text and on its folded form see the same characters.
#include <unicase.h>
#include <uninorm.h>

#include <array>
#include <cstdint>

#include "commun/texte.h"

namespace velk::texte {

namespace {

// The blocks of combining diacritical marks: what an accent becomes once
// its letter is decomposed.
bool diacritique(char32_t c) {
    return (c >= 0x300 && c <= 0x36f) || (c >= 0x1ab0 && c <= 0x1aff) ||
           (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff) ||
           (c >= 0xfe20 && c <= 0xfe2f);
}

// The letter under its accents ("é" -> "e", "ǖ" -> "u"); any other character
// as it is, Hangul syllables and the like included.
char32_t sans_accent(char32_t c) {
    for (int tour = 0; tour < 4; ++tour) {
        std::array<ucs4_t, UC_DECOMPOSITION_MAX_LENGTH> d{};
        int n = uc_canonical_decomposition(c, d.data());
        if (n < 2) return c;
        for (int i = 1; i < n; ++i)
            if (!diacritique(d[i])) return c;
        c = d[0];
    }
    return c;
}

// One code point as SQLite's own reader takes it (sqlite3Utf8Read).
char32_t lire_comme_sqlite(std::string_view s, std::size_t& i) {
    std::uint32_t c = static_cast<unsigned char>(s[i++]);
    if (c < 0xc0) return c;
    // The payload bits of the leading byte, as SQLite's sqlite3Utf8Trans1 gives them.
    c = c < 0xe0   ? c & 0x1f
        : c < 0xf0 ? c & 0x0f
        : c < 0xf8 ? c & 0x07
        : c < 0xfc ? c & 0x03
        : c < 0xfe ? c & 0x01
                   : 0;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80)
        c = (c << 6) + (0x3f & static_cast<unsigned char>(s[i++]));
    if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe) return 0xfffd;
    return c;
}

void ecrire(std::string& out, char32_t c) {
    if (c > 0x10ffff) c = 0xfffd;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string plier(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto octet = static_cast<unsigned char>(s[i]);
        if (octet < 0x80) {
            out += static_cast<char>(octet >= 'A' && octet <= 'Z' ? octet - 'A' + 'a' : octet);
            ++i;
            continue;
        }
        char32_t c = lire_comme_sqlite(s, i);
        if (diacritique(c)) continue;
        ecrire(out, uc_tolower(sans_accent(uc_tolower(c))));
    }
    return out;
}

}  // namespace velk::texte
