#include "commun/texte.h"

#include <gtest/gtest.h>

using namespace velk::texte;

TEST(Texte, CouperCompteLesCaracteresSansCasserUnOctet) {
    struct Cas {
        std::string entree;
        std::size_t n;
        std::string attendu;
    };
    for (const auto& c : std::vector<Cas>{{"abc", 2, "ab"},
                                          {"été", 2, "ét"},
                                          {"€€€", 1, "€"},
                                          {"😀x", 1, "😀"},
                                          {"ab", 10, "ab"},
                                          {"", 3, ""}}) {
        EXPECT_EQ(couper(c.entree, c.n), c.attendu) << c.entree;
    }
    EXPECT_EQ(longueur("Numéro"), 6u);
}

TEST(Texte, RognerEnleveLesBlancsUnicode) {
    EXPECT_EQ(rogner("  x y \t\n"), "x y");
    EXPECT_EQ(rogner("\u00a0\u2003Déblocage\u3000"), "Déblocage");
    EXPECT_EQ(rogner(" \t "), "");
    // Line and paragraph separators, NEL and the information separators are
    // blanks; a zero-width space and a lone byte are not.
    EXPECT_EQ(rogner("\u2028\u0085\x1c a \u2029\x1f"), "a");
    EXPECT_EQ(rogner("\u200bb\u200b"), "\u200bb\u200b");
    EXPECT_EQ(rogner(" \xff "), "\uFFFD");
}

TEST(Texte, CasseUnicodeComplete) {
    struct Cas {
        std::string entree, bas, haut;
    };
    for (const auto& c : std::vector<Cas>{{"ÉTÉ Ü", "été ü", "ÉTÉ Ü"},
                                          {"straße", "straße", "STRASSE"},
                                          // A sigma ending a word lowers to the final form.
                                          {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},
                                          {"İ", "i\u0307", "İ"},
                                          {"ǆ ﬁ", "ǆ ﬁ", "Ǆ FI"},
                                          {"rp-\xff", "rp-\uFFFD", "RP-\uFFFD"},
                                          {"", "", ""}}) {
        EXPECT_EQ(minuscules(c.entree), c.bas) << c.entree;
        EXPECT_EQ(majuscules(c.entree), c.haut) << c.entree;
    }
}

TEST(Texte, AsciiEtChiffres) {
    EXPECT_EQ(minuscules_ascii("ÉTÉ AB"), "ÉtÉ ab");
    EXPECT_EQ(chiffres("+225 07-01 02"), "225070102");
    long long v = 0;
    EXPECT_TRUE(entier("42", v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(entier("4x", v));
    EXPECT_FALSE(entier("", v));
    EXPECT_EQ(valide_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(Texte, PlierSansAccentNiCasse) {
    const std::pair<std::string, std::string> cas[] = {
        {"Écran CASSÉ", "ecran casse"},
        {"ÇA Ŵ ǖ", "ca w u"},
        {"e\u0301cran", "ecran"},  // an accent written as its own mark
        {"İ", "i"},
        {"straße œ Ø", "straße œ ø"},  // letters of their own, not accented ones
        {"한글 Ωμέγα", "한글 ωμεγα"},  // a syllable is not a letter with accents
        {"100 % _x", "100 % _x"},
        {"ab\xA9 \xff", "ab\u00a9 \uFFFD"},  // stray bytes read as SQLite reads them
        {std::string("a\0B", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [entree, attendu] : cas) EXPECT_EQ(plier(entree), attendu) << entree;
}

// A secret found in the mask itself ("*", "**") must not be searched again
// inside what was just written, or the loop would never end.
TEST(Texte, SansSecretMasqueChaqueOccurrence) {
    struct Cas {
        std::string texte, secret, attendu;
    };
    const std::vector<Cas> cas = {
        {"Bearer sk-123 refusé (sk-123)", "sk-123", "Bearer *** refusé (***)"},
        {"aaaa", "aa", "******"},
        {"a*b", "*", "a***b"},
        {"***", "***", "***"},
        {"rien à cacher", "", "rien à cacher"},
        {"", "jeton", ""},
        {"jeto", "jeton", "jeto"},
    };
    for (const auto& c : cas) EXPECT_EQ(sans_secret(c.texte, c.secret), c.attendu) << c.texte;
}
