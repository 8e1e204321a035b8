// The console's search through HTTP: words typed without accents or in
// capitals, in any order, apostrophes as phones type them, numbers as
// customers dictate them, each list equal to the plain scan's, in the same
// order.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
    s.ajouter("2250102030405", Auteur::client, "L'écran de mon téléphone est cassé");
    s.ajouter("2250102030405", Auteur::agent, "Votre réparation d'écran est prête.");
    s.ajouter("33612345678", Auteur::client, "ECRAN fissuré, garantie ?");
    s.ajouter("33698765432", Auteur::client, "Rappelez-moi au 06 12 34 56 78");
    s.maj_conversation("33698765432", {{"prenom", "Éloïse"}});
    s.ajouter("2250707070707", Auteur::client, "Samsung Galaxy, écran cassé");
    s.maj_conversation("2250707070707", {{"prenom", "Aya N\u2019Guessan"}});
    s.ajouter("4915112345678", Auteur::client, "Bonjour");

    struct Cas {
        std::string q;
        std::vector<std::string> numeros;  // the list expected, in order
    };
    const Cas cas[] = {
        {"ecran", {"2250707070707", "33612345678", "2250102030405"}},
        {"ÉCRAN", {"2250707070707", "33612345678", "2250102030405"}},
        {"TELEPHONE est casse", {"2250102030405"}},
        {"casse telephone", {"2250102030405"}},
        {"écran samsung", {"2250707070707"}},
        {"SAMSUNG casse", {"2250707070707"}},
        {"N'Guessan", {"2250707070707"}},
        {"n\u2019guessan", {"2250707070707"}},
        {"N\u2018GUESSAN", {"2250707070707"}},
        {"N\u02bcGuessan", {"2250707070707"}},
        {"N\u2032Guessan", {"2250707070707"}},
        {"guessan aya", {"2250707070707"}},
        {"REPARATION d\u2019ecran", {"2250102030405"}},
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

namespace {

// Debian's sqlite3 shell run on the database, the program stopped: its
// output, or "échec" and the error when the shell fails.
std::string shell_sqlite(const std::filesystem::path& base, const std::string& sql) {
    const std::filesystem::path script = base.string() + ".sql";
    std::ofstream(script) << sql;
    const std::string commande =
        "sqlite3 -batch -bail '" + base.string() + "' < '" + script.string() + "' 2>&1";
    std::string sortie;
    if (FILE* p = ::popen(commande.c_str(), "r")) {
        char tampon[4096];
        for (std::size_t n; (n = std::fread(tampon, 1, sizeof tampon, p)) > 0;)
            sortie.append(tampon, n);
        if (::pclose(p) != 0) sortie = "échec : " + sortie;
    }
    std::filesystem::remove(script);
    return sortie;
}

std::vector<std::string> trouves(test::Navigateur& nav, const std::string& q) {
    std::vector<std::string> numeros;
    for (const auto& conv : Json::parse(nav.get("/api/conversations?q=" + encoder(q))->body))
        numeros.push_back(conv["telephone"]);
    return numeros;
}

}  // namespace

// The database stays a plain SQLite file: with the program stopped, the
// shell inserts, corrects and deletes messages, and at the next start the
// search and the counters follow, the indexes whole. So for a database whose
// triggers came from a version that folded texts in them.
TEST(Recherche, EditionsFaitesAvecLeShellSqlite3PrisesAuDemarrage) {
    for (const bool ancienne : {false, true}) {
        std::filesystem::path dossier;
        {
            test::AppTest app;
            dossier = app.dossier();
            test::Navigateur nav(app);
            nav.connecter_admin();
            app.store().ajouter("33611111111", Auteur::client, "Mon écran est fêlé");
            app.store().ajouter("33622222222", Auteur::client, "Batterie gonflée, dangereux ?");
            app.store().ajouter("33633333333", Auteur::client, "Clavier qui colle");
            ASSERT_EQ(trouves(nav, "batterie"), std::vector<std::string>{"33622222222"});
            if (ancienne) {
                store::Connexion cx(app.store().chemin());
                cx.executer(
                    "CREATE TRIGGER index_retrait AFTER DELETE ON messages BEGIN "
                    "SELECT plier(old.texte); END");
            }
            app.arreter();
            // Kept for the next start, which removes the triggers of old.
            std::filesystem::rename(dossier, dossier.string() + "-garde");
        }
        std::filesystem::rename(dossier.string() + "-garde", dossier);
        if (ancienne) {
            test::AppTest app({}, dossier);
            app.arreter();
        }
        const std::filesystem::path base = dossier / "whatsapp.db";
        EXPECT_EQ(shell_sqlite(base,
                               "DELETE FROM messages WHERE texte LIKE 'Batterie%';\n"
                               "UPDATE messages SET texte = 'Mon écran est cassé net' "
                               "WHERE texte LIKE 'Mon écran%';\n"
                               "INSERT INTO messages (conversation_id, auteur, texte, cree) "
                               "SELECT conversation_id, 'client', 'Et la housse ?', cree "
                               "FROM messages WHERE texte LIKE 'Clavier%';\n"),
                  "")
            << (ancienne ? "old triggers" : "");

        test::AppTest app({}, dossier);
        test::Navigateur nav(app);
        nav.connecter("admin", "motdepasse1");
        const struct {
            const char* q;
            std::vector<std::string> numeros;
        } cas[] = {
            {"casse net", {"33611111111"}},  // the correction, folded
            {"fele", {}},                    // the old text
            {"batterie", {}},                // the deleted one
            {"housse", {"33633333333"}},     // the one inserted
            {"clavier", {"33633333333"}},
        };
        for (const auto& c : cas) EXPECT_EQ(trouves(nav, c.q), c.numeros) << c.q;
        app.arreter();
        EXPECT_EQ(shell_sqlite(base,
                               "PRAGMA integrity_check;\n"
                               "INSERT INTO recherche_plie (recherche_plie) VALUES "
                               "('integrity-check');\n"
                               "INSERT INTO recherche_cles (recherche_cles) VALUES "
                               "('integrity-check');\n"
                               "SELECT (SELECT sum(n) FROM stats_jour) = (SELECT count(*) FROM "
                               "messages WHERE auteur IN ('client', 'agent', 'technicien'));\n"
                               "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%plier(%';\n"),
                  "ok\n1\n0\n")
            << (ancienne ? "old triggers" : "");
        std::filesystem::remove_all(dossier);
    }
}
