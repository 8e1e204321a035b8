// A database file that is there but broken is never a new shop: the start
// stops with the file, the problem and the backups to restore, in French,
// and the file is left as it was. A sound one starts as before.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

#include "app/base_inutilisable.h"
#include "commun/crypto.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;
namespace fs = std::filesystem;

namespace {

void ecrire(const fs::path& f, const std::string& octets) {
    std::ofstream(f, std::ios::binary) << octets;
}

std::string lire(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Dossier {
    fs::path chemin = fs::temp_directory_path() / ("velk-panne-" + crypto::hasard_hex(6));
    Dossier() { fs::create_directories(chemin / "sauvegardes"); }
    ~Dossier() {
        std::error_code ignore;
        fs::permissions(chemin / "whatsapp.db", fs::perms::owner_all, ignore);
        fs::remove_all(chemin, ignore);
    }
};

}  // namespace

TEST(BaseInutilisable, JamaisPrisePourUneNouvelleBoutique) {
    // A real database of the program, for the backup and the "sound" case.
    Dossier modele;
    {
        test::AppTest app({}, modele.chemin);
        app.store().set_param("entreprise", "Atelier Test");
    }
    const std::string saine = lire(modele.chemin / "whatsapp.db");
    const struct {
        const char* nom;
        std::function<void(const fs::path&)> preparer;
        const char* probleme;  // empty: starts
    } cas[] = {
        {"zero bytes", [](const fs::path& b) { ecrire(b, ""); }, "est vide (0 octet)"},
        {"not SQLite", [](const fs::path& b) { ecrire(b, std::string(8192, 'x')); },
         "n'est pas une base lisible ou elle est abîmée (SQLite : "},
        {"header cut",
         [&](const fs::path& b) { ecrire(b, saine.substr(0, 100) + std::string(4000, '\0')); },
         "n'est pas une base lisible ou elle est abîmée"},
        {"SQLite without a table",
         [](const fs::path& b) {
             store::Connexion(b.string()).executer("PRAGMA user_version = 7");
         },
         "est une base vide : elle ne contient aucune table"},
        {"another program's database",
         [](const fs::path& b) { store::Connexion(b.string()).executer("CREATE TABLE t (x)"); },
         "n'est pas une base de ce programme (pas de table parametres)"},
        {"unreadable",
         [&](const fs::path& b) {
             ecrire(b, saine);
             fs::permissions(b, fs::perms::none);
         },
         "ne peut pas être lu"},
        {"read-only",
         [&](const fs::path& b) {
             ecrire(b, saine);
             fs::permissions(b, fs::perms::owner_read);
         },
         "est en lecture seule"},
        {"sound", [&](const fs::path& b) { ecrire(b, saine); }, ""},
    };
    for (const auto& c : cas) {
        const bool racine = ::geteuid() == 0;
        if (racine && (std::string(c.nom) == "unreadable" || std::string(c.nom) == "read-only"))
            continue;  // file modes do not stop root
        Dossier d;
        const fs::path base = d.chemin / "whatsapp.db";
        const fs::path copie = d.chemin / "sauvegardes" / "whatsapp-2027-01-03-140509.db";
        ecrire(copie, saine);
        c.preparer(base);
        if (!*c.probleme) {
            test::AppTest app({}, d.chemin);
            EXPECT_EQ(app.store().param("entreprise", ""), "Atelier Test") << c.nom;
            continue;
        }
        const std::string avant = racine || std::string(c.nom) != "unreadable" ? lire(base) : "";
        try {
            test::AppTest app({}, d.chemin);
            ADD_FAILURE() << c.nom << ": started";
        } catch (const app::BaseInutilisable& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("La base de données " + base.string() + " " + c.probleme),
                      std::string::npos)
                << c.nom << "\n"
                << message;
            EXPECT_NE(message.find("ce n'est pas une nouvelle installation"), std::string::npos);
            EXPECT_NE(message.find("velk-whatsapp restaurer \"" + copie.string() + "\""),
                      std::string::npos)
                << message;
        }
        // No installation was served: the file is left as it was, and with
        // no backup the account says where none was found.
        fs::remove(copie);
        try {
            test::AppTest app({}, d.chemin);
            ADD_FAILURE() << c.nom << ": started";
        } catch (const app::BaseInutilisable& e) {
            EXPECT_NE(std::string(e.what()).find("Aucune sauvegarde n'a été trouvée dans " +
                                                 (d.chemin / "sauvegardes").string()),
                      std::string::npos)
                << e.what();
        }
        fs::permissions(base, fs::perms::owner_all);
        EXPECT_EQ(lire(base), avant) << c.nom << ": the file is left as it was";
    }
}

// A sound file that another program holds stops the start with what to
// do: nothing to restore. Once free, it starts.
TEST(BaseInutilisable, BaseTenueAuDemarrage) {
    Dossier d;
    { test::AppTest app({}, d.chemin); }
    sqlite3* autre = nullptr;
    ASSERT_EQ(sqlite3_open((d.chemin / "whatsapp.db").c_str(), &autre), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(autre, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        test::AppTest app({}, d.chemin);
        ADD_FAILURE() << "started";
    } catch (const app::BaseInutilisable& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("est tenue par un autre programme depuis plus de 10 secondes"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("restaurer"), std::string::npos) << message;
    }
    sqlite3_exec(autre, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(autre);
    test::AppTest app({}, d.chemin);
}
