// The console's search through HTTP: words typed without accents or in
// capitals, numbers as customers dictate them, each list equal to the plain
// scan's, in the same order.
#include <gtest/gtest.h>

#include <cctype>

#include "store/reference.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;

namespace {

std::string encoder(const std::string& texte) {
    static const char* hex = "0123456789ABCDEF";
    std::string sortie;
    for (unsigned char c : texte) {
        if (std::isalnum(c)) {
            sortie += static_cast<char>(c);
        } else {
            sortie += '%';
            sortie += hex[c >> 4];
            sortie += hex[c & 15];
        }
    }
    return sortie;
}

}  // namespace

TEST(Recherche, SansAccentEnCapitalesEtNumerosDictes) {
    test::AppTest app;
    test::Navigateur nav(app);
    nav.connecter_admin();
    store::Store& s = app.store();
    s.ajouter("2250102030405", "client", "L'écran de mon téléphone est cassé");
    s.ajouter("2250102030405", "agent", "Votre réparation d'écran est prête.");
    s.ajouter("33612345678", "client", "ECRAN fissuré, garantie ?");
    s.ajouter("33698765432", "client", "Rappelez-moi au 06 12 34 56 78");
    s.maj_conversation("33698765432", {{"prenom", "Éloïse"}});
    s.ajouter("4915112345678", "client", "Bonjour");

    struct Cas {
        std::string q;
        std::vector<std::string> numeros;  // the list expected, in order
    };
    const Cas cas[] = {
        {"ecran", {"33612345678", "2250102030405"}},
        {"ÉCRAN", {"33612345678", "2250102030405"}},
        {"TELEPHONE est casse", {"2250102030405"}},
        {"eloise", {"33698765432"}},
        {"+225 01 02 03 04 05", {"2250102030405"}},
        {"0102030405", {"2250102030405"}},
        {"01 02 03 04 05", {"2250102030405"}},
        {"00225 0102030405", {"2250102030405"}},
        {"06 12 34 56 78", {"33698765432", "33612345678"}},  // the message and the number
        {"+49 151 1234 5678", {"4915112345678"}},
        {"REPARATION d'ecran", {"2250102030405"}},
        {"introuvable", {}},
    };
    store::Connexion cx(s.chemin());
    for (const auto& c : cas) {
        auto r = nav.get("/api/conversations?q=" + encoder(c.q));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << c.q;
        Json liste = Json::parse(r->body);
        // The stored fields as the reference finds them; the page's view fields follow.
        const Json attendu = store::reference::recherche(cx, c.q);
        ASSERT_EQ(liste.size(), attendu.size()) << c.q;
        for (std::size_t i = 0; i < liste.size(); ++i)
            for (const auto& [cle, valeur] : attendu[i].items())
                EXPECT_EQ(liste[i][cle], valeur) << c.q << " " << cle;
        std::vector<std::string> numeros;
        for (const auto& conv : liste) numeros.push_back(conv["telephone"]);
        EXPECT_EQ(numeros, c.numeros) << c.q;
    }
}
