/*
 * Checks the bounds set on JSON input and output, and lookups that accept a value of any type.
 * Texts go through both readers, which must agree on what is refused; a value built in memory goes
 * to the writer, which has its own depth check; the lookups are tried on one object of mixed types
 * and on values that are not objects.
 */
#include "commun/json_borne.h"

#include <gtest/gtest.h>

#include "commun/erreurs.h"

using namespace velk;

namespace {

std::string imbrique(std::size_t n, char ouvrant = '[', char fermant = ']') {
    return std::string(n, ouvrant) + std::string(n, fermant);
}

}  // namespace

TEST(JsonBorne, ProfondeurEtTailleBornees) {
    struct Cas {
        const char* nom;
        std::string texte;
        std::size_t taille_max;
        bool lu;
    };
    // Each level is an object whose only member holds the next; the innermost holds 1, which adds
    // no level, so the depth is exactly 64.
    const std::string objets = [] {
        std::string t;
        for (int i = 0; i < 64; ++i) t += "{\"a\":";
        return t + "1" + std::string(64, '}');
    }();
    // The size bound counts the bytes of the text, quotes included: abc in its quotes is 5 bytes
    // and passes a limit of 5.
    const std::vector<Cas> cas = {
        {"64 arrays", imbrique(64), 1000, true},
        {"65 arrays", imbrique(65), 1000, false},
        {"64 objects", objets, 1000, true},
        {"200,000 arrays", imbrique(200'000), 1'000'000, false},
        {"brackets inside strings count for nothing", "[\"" + imbrique(100) + "\\\"[[\"]", 1000,
         true},
        {"exactly the size bound", "\"abc\"", 5, true},
        {"one byte past it", "\"abcd\"", 5, false},
        {"malformed", "{\"a\":", 1000, false},
        {"invalid UTF-8", "\"\xff\"", 1000, false},
    };
    for (const auto& c : cas) {
        // The same refusal shows as a discarded value here and as a parse_error below.
        EXPECT_EQ(!lire_json(c.texte, c.taille_max).is_discarded(), c.lu) << c.nom;
        if (c.lu)
            EXPECT_NO_THROW(lire_json_ou_lever(c.texte, c.taille_max)) << c.nom;
        else
            EXPECT_THROW(lire_json_ou_lever(c.texte, c.taille_max), Json::parse_error) << c.nom;
    }
}

// A value built in memory, deeper than any parse lets in, is refused rather
// than written recursively (which would overflow the stack).
TEST(JsonBorne, TexteSansRecursionSansBorne) {
    Json v = Json::array();
    Json* fond = &v;
    // emplace_back returns the new innermost array, so each turn goes one level down: the root
    // plus 100,000 makes 100,001.
    for (int i = 0; i < 100'000; ++i) fond = &fond->emplace_back(Json::array());
    EXPECT_EQ(profondeur_json(v), 100'001u);
    EXPECT_THROW(texte_json(v), Erreur);

    Json plat = lire_json(imbrique(64), 1000);
    EXPECT_EQ(profondeur_json(plat), 64u);
    EXPECT_EQ(texte_json(plat), imbrique(64));
    EXPECT_EQ(profondeur_json(Json(3)), 0u);
    EXPECT_EQ(texte_json(Json("\xff")), "\"\xef\xbf\xbd\"") << "invalid UTF-8 replaced";
}

// Members read from values of any shape: nothing throws, nothing is inserted.
TEST(JsonBorne, MembresLusSansSupposerLeType) {
    const Json objet = {{"s", "texte"}, {"n", 42},           {"grand", 18446744073709551615ull},
                        {"neg", -7},    {"f", 1.5},          {"nul", nullptr},
                        {"b", true},    {"o", {{"id", "x"}}}};
    struct Cas {
        const char* cle;
        std::string texte;            // texte_membre
        std::string texte_ou_nombre;  // texte_ou_nombre(membre)
    };
    // Integers of either sign become digits, even the largest unsigned 64-bit one; a fraction,
    // null, boolean, object or absent member gives an empty string.
    const std::vector<Cas> cas = {
        {"s", "texte", "texte"}, {"n", "", "42"}, {"grand", "", "18446744073709551615"},
        {"neg", "", "-7"},       {"f", "", ""},   {"nul", "", ""},
        {"b", "", ""},           {"o", "", ""},   {"absent", "", ""},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(texte_membre(objet, c.cle), c.texte) << c.cle;
        EXPECT_EQ(texte_ou_nombre(membre(objet, c.cle)), c.texte_ou_nombre) << c.cle;
    }
    EXPECT_EQ(membre(membre(objet, "o"), "id"), "x");
    for (const Json& pas_objet : {Json(nullptr), Json::array({1}), Json("s"), Json(3)}) {
        EXPECT_TRUE(membre(pas_objet, "s").is_null()) << pas_objet;
        EXPECT_EQ(texte_membre(pas_objet, "s"), "") << pas_objet;
    }
    EXPECT_EQ(objet.size(), 8u) << "reading inserted nothing";
}
