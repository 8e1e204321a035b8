#include "commun/texte.h"

#include <gtest/gtest.h>

using namespace velk::texte;

TEST(Texte, CouperCompteLesCaracteresSansCasserUnOctet) {
    struct Cas { std::string entree; std::size_t n; std::string attendu; };
    for (const auto& c : std::vector<Cas>{{"abc", 2, "ab"}, {"été", 2, "ét"}, {"€€€", 1, "€"},
                                          {"😀x", 1, "😀"}, {"ab", 10, "ab"}, {"", 3, ""}}) {
        EXPECT_EQ(couper(c.entree, c.n), c.attendu) << c.entree;
    }
    EXPECT_EQ(longueur("Numéro"), 6u);
}

TEST(Texte, RognerEnleveLesBlancsUnicode) {
    EXPECT_EQ(rogner("  x y \t\n"), "x y");
    EXPECT_EQ(rogner("\u00a0\u2003Déblocage\u3000"), "Déblocage");
    EXPECT_EQ(rogner(" \t "), "");
}

TEST(Texte, CasseEtChiffres) {
    EXPECT_EQ(minuscules("ÉTÉ Ü"), "été ü");
    EXPECT_EQ(minuscules_ascii("ÉTÉ AB"), "ÉtÉ ab");
    EXPECT_EQ(chiffres("+225 07-01 02"), "225070102");
    long long v = 0;
    EXPECT_TRUE(entier("42", v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(entier("4x", v));
    EXPECT_FALSE(entier("", v));
    EXPECT_EQ(valide_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}
