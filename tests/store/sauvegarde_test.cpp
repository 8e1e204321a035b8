// Backups: a copy taken under a load of customer messages, the rotation of
// the daily copies on a fixed clock, restoration refusing unsound files, and
// the copy an opening takes before it changes an old schema.
#include "store/sauvegarde.h"

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "commun/plateforme.h"
#include "store/fixture.h"

namespace velk::store {
namespace {

namespace fs = std::filesystem;

std::string contenu(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

std::set<std::string> noms(const fs::path& dossier) {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dossier)) n.insert(e.path().filename().string());
    return n;
}

class SauvegardeTest : public StoreTest {
  protected:
    Json sql_de(const fs::path& base, const std::string& requete) {
        Connexion cx(base.string(), true);
        return Instruction(cx, requete).lignes();
    }
};

TEST_F(SauvegardeTest, CopiePendantLesMessagesEntrants) {
    std::atomic<bool> fin = false;
    std::vector<std::thread> webhook;
    for (int f = 0; f < 3; ++f)
        webhook.emplace_back([&, f] {
            for (int i = 0; !fin; ++i)
                store->recevoir("3360000000" + std::to_string(f), "message " + std::to_string(i),
                                true, "");
        });
    while (nombre("SELECT COUNT(*) FROM messages") < 150)
        std::this_thread::sleep_for(milliseconds(5));
    // Every message committed before the copy begins has an id up to this one.
    const long long avant = nombre("SELECT MAX(id) FROM messages");
    const fs::path copie = dossier / "copie.db";
    sauvegarder(chemin(), copie);
    const long long pendant = nombre("SELECT MAX(id) FROM messages");
    fin = true;
    for (auto& t : webhook) t.join();

    EXPECT_GT(nombre("SELECT MAX(id) FROM messages"), avant) << "the writers went on";
    EXPECT_EQ(sql_de(copie, "PRAGMA integrity_check"),
              Json::parse(R"([{"integrity_check":"ok"}])"));
    const std::string jusqua =
        "SELECT id, texte FROM messages WHERE id <= " + std::to_string(avant) + " ORDER BY id";
    EXPECT_EQ(sql_de(copie, jusqua), sql(jusqua));
    EXPECT_LE(sql_de(copie, "SELECT MAX(id) AS m FROM messages")[0]["m"].get<long long>(), pendant);
    verifier_proprietaire_seul(copie);
    EXPECT_EQ(sql_de(copie, "PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"delete"}])"))
        << "a copy is one file, without the base's write-ahead log";
    // Beside the base, while it is open: its write-ahead log and that log's index.
    const std::set<std::string> base = {"whatsapp.db", "whatsapp.db-shm", "whatsapp.db-wal"};
    auto avec_la_base = [&](std::set<std::string> autres) {
        autres.insert(base.begin(), base.end());
        return autres;
    };
    EXPECT_EQ(noms(dossier), avec_la_base({"copie.db"})) << "no temporary file left";
    EXPECT_THROW(sauvegarder(chemin(), chemin()), std::runtime_error) << "never onto the base";
    fs::create_directories(dossier / "cle");
    try {
        sauvegarder(chemin(), dossier / "cle");
        ADD_FAILURE() << "a folder is not a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("est un dossier"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dossier / "cle"));

    // To another disk, through a snapshot on the database's own.
    const fs::path autre_disque = "/dev/shm";
    if (!fs::is_directory(autre_disque) || plateforme::meme_volume(dossier, autre_disque))
        GTEST_SKIP() << "no other file system to copy to";
    const fs::path ailleurs = autre_disque / ("velk-copie-" + dossier.filename().string() + ".db");
    sauvegarder(chemin(), ailleurs);
    const std::string tous = "SELECT id, texte FROM messages ORDER BY id";
    EXPECT_EQ(sql_de(ailleurs, tous), sql(tous));
    verifier_proprietaire_seul(ailleurs);
    EXPECT_EQ(noms(dossier), avec_la_base({"cle", "copie.db"})) << "the snapshot is gone";
    fs::remove(ailleurs);
}

TEST_F(SauvegardeTest, RotationSurUneHorlogeFixe) {
    const fs::path copies = dossier / "sauvegardes";
    fs::create_directories(copies);
    std::ofstream(copies / "avant-mise-a-niveau-1.0.0-2024-12-01-090000.db") << "x";
    std::ofstream(copies / "whatsapp-notes.txt") << "x";
    // A copy killed midway.
    std::ofstream(copies / ".whatsapp-2024-12-31-030000.db.Ab12Cd") << "x";
    std::ofstream(copies / ".whatsapp-2024-12-31-030000.db.Ab12Cd-journal") << "x";
    // One start a day at 03:00 from Wednesday 1 January to Friday 14 February
    // 2025, and again each afternoon, when no copy is due yet.
    for (Instant jour = le(2025, 1, 1, 3); jour <= le(2025, 2, 14, 3); jour += days{1}) {
        EXPECT_TRUE(quotidienne(chemin(), copies, jour)) << temps::formater(jour);
        EXPECT_FALSE(quotidienne(chemin(), copies, jour + hours{12}));
    }
    // The 7 latest days, and the newest of each of the 4 latest weeks (Monday to Sunday).
    EXPECT_EQ(noms(copies), (std::set<std::string>{
                                "avant-mise-a-niveau-1.0.0-2024-12-01-090000.db",
                                "whatsapp-notes.txt",
                                "whatsapp-2025-01-26-030000.db",  // week of 20 January
                                "whatsapp-2025-02-02-030000.db",  // week of 27 January
                                "whatsapp-2025-02-08-030000.db",
                                "whatsapp-2025-02-09-030000.db",
                                "whatsapp-2025-02-10-030000.db",
                                "whatsapp-2025-02-11-030000.db",
                                "whatsapp-2025-02-12-030000.db",
                                "whatsapp-2025-02-13-030000.db",
                                "whatsapp-2025-02-14-030000.db",
                            }));
    EXPECT_EQ(derniere_quotidienne(copies), copies / "whatsapp-2025-02-14-030000.db");
    // What they hold is gone once the newest of the week of 3 February (the
    // 9th) leaves the 4 weeks kept.
    std::vector<std::string> liste;
    for (const auto& nom : noms(copies)) liste.push_back(nom);
    EXPECT_EQ(fin_des_copies(liste, le(2025, 2, 14, 12)), le(2025, 3, 3, 3));
    // A Monday's copy is only a daily one: a week. Copies dated later are not
    // held to hold anything.
    EXPECT_EQ(fin_des_copies({"whatsapp-2025-03-10-030000.db", "whatsapp-2025-03-11-030000.db"},
                             le(2025, 3, 10, 12)),
              le(2025, 3, 17, 3));
    EXPECT_EQ(fin_des_copies({"whatsapp-notes.txt"}, le(2025, 3, 10)), std::nullopt);
    EXPECT_EQ(sql_de(copies / "whatsapp-2025-02-14-030000.db", "PRAGMA integrity_check"),
              Json::parse(R"([{"integrity_check":"ok"}])"));

    const Instant derniere = le(2025, 2, 14, 3);
    EXPECT_FALSE(quotidienne_due(derniere, derniere + hours{23} + minutes{59}));
    EXPECT_TRUE(quotidienne_due(derniere, derniere + days{1}));
    EXPECT_TRUE(quotidienne_due(std::nullopt, derniere));

    // The clock put back ten days: one copy, kept, then none an hour later;
    // the copies dated in the future stay.
    const Instant recule = derniere - days{10};
    EXPECT_TRUE(quotidienne(chemin(), copies, recule));
    EXPECT_FALSE(quotidienne(chemin(), copies, recule + hours{1}));
    EXPECT_TRUE(fs::exists(copies / nom_quotidienne(recule)));
    EXPECT_EQ(noms(copies).size(), 12u);
    for (const char* autre :
         {"whatsapp-2025-02-30-030000.db", "whatsapp-2025-02-14-030000.db.tmp",
          ".whatsapp-2025-02-14-030000.db.Ab12Cd", "whatsapp-2025-2-14-30000.db"})
        EXPECT_FALSE(date_quotidienne(autre)) << autre;
}

TEST_F(SauvegardeTest, RestaurationRefuseUnFichierDouteux) {
    store->ajouter("33600000001", Auteur::client, "avant");
    const fs::path bonne = dossier / "bonne.db";
    sauvegarder(chemin(), bonne);
    store->ajouter("33600000001", Auteur::client, "apres");
    store.reset();

    // A copy whose pages were overwritten in the middle, header intact.
    const fs::path abimee = dossier / "abimee.db";
    fs::copy_file(bonne, abimee);
    {
        std::fstream f(abimee, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(abimee) / 2));
        f << std::string(8192, '\xA5');
    }
    const fs::path texte = dossier / "texte.db";
    std::ofstream(texte) << "ceci n'est pas une base";
    const fs::path autre = dossier / "autre.db";
    Connexion(autre.string()).executer("CREATE TABLE t (x)");

    const std::string base_avant = contenu(chemin());
    const fs::path mise_de_cote = dossier / "sauvegardes" / "avant.db";
    const auto fichiers = noms(dossier);
    for (const fs::path& douteux : {abimee, texte, autre, dossier / "absente.db"}) {
        EXPECT_THROW(restaurer(douteux, chemin(), mise_de_cote), std::runtime_error) << douteux;
        EXPECT_EQ(contenu(chemin()), base_avant) << douteux;
        EXPECT_EQ(noms(dossier), fichiers) << douteux << ": nothing set aside or left behind";
    }

    // Setting aside fails midway (the second journal cannot take its name):
    // what was moved goes back.
    std::ofstream(chemin() + "-journal") << "journal";
    std::ofstream(chemin() + "-wal") << "wal";
    fs::create_directories(mise_de_cote.string() + "-wal");
    EXPECT_THROW(restaurer(bonne, chemin(), mise_de_cote), std::runtime_error);
    EXPECT_EQ(contenu(chemin()), base_avant);
    EXPECT_EQ(contenu(chemin() + "-journal"), "journal");
    EXPECT_EQ(noms(mise_de_cote.parent_path()), std::set<std::string>{"avant.db-wal"});
    EXPECT_FALSE(fs::exists(chemin() + ".restauration"));
    fs::remove(chemin() + "-journal");
    fs::remove(chemin() + "-wal");
    fs::remove(mise_de_cote.string() + "-wal");

    restaurer(bonne, chemin(), mise_de_cote);
    EXPECT_EQ(sql("SELECT texte FROM messages"), Json::parse(R"([{"texte":"avant"}])"));
    EXPECT_EQ(contenu(mise_de_cote), base_avant) << "the replaced database is kept as it was";
}

// Old databases made from a current one by taking one piece of the schema
// away: the copy comes first, made while nothing has changed yet.
TEST_F(SauvegardeTest, CopieAvantDeCompleterLeSchema) {
    const std::string un_declencheur =
        sql("SELECT name FROM sqlite_master WHERE type = 'trigger' LIMIT 1")[0]["name"];
    const std::vector<std::string> retraits = {
        "ALTER TABLE conversations DROP COLUMN canal",
        "DROP TABLE reponses_rapides",
        "DROP TABLE recherche_derniers",
        "DROP INDEX ix_messages_cree",
        "DROP TRIGGER " + un_declencheur,
    };
    const std::string schema = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
    for (const auto& retrait : retraits) {
        nouvelle_base();
        store->set_param("version", "1.0.3");
        store.reset();
        executer(retrait);
        const Json ancien = sql(schema);
        std::vector<std::string> appels;
        auto ouvrir_avec = [&](std::function<void(const std::string&)> avant) {
            return std::make_unique<Store>(
                chemin(), [this] { return t; }, MiseANiveau{"2.0.0", std::move(avant)});
        };

        EXPECT_THROW(ouvrir_avec([](const std::string&) { throw std::runtime_error("disque"); }),
                     std::runtime_error);
        EXPECT_EQ(sql(schema), ancien) << retrait << ": a failed copy stops the change";

        store = ouvrir_avec([&](const std::string& version) {
            appels.push_back(version);
            EXPECT_EQ(sql(schema), ancien) << retrait << ": nothing changed yet";
        });
        EXPECT_EQ(appels, std::vector<std::string>{"1.0.3"}) << retrait;
        EXPECT_NE(sql(schema), ancien) << retrait;
        EXPECT_EQ(store->param("version"), Json("2.0.0"));

        store = ouvrir_avec([&](const std::string& version) { appels.push_back(version); });
        EXPECT_EQ(appels.size(), 1u) << retrait << ": a complete schema is left alone";
    }
    // A version row past the bounds of a setting reads as none.
    nouvelle_base();
    store.reset();
    executer(
        "INSERT OR REPLACE INTO parametres (cle, valeur) VALUES "
        "('version', '\"' || replace(hex(zeroblob(8388609)), '0', 'v') || '\"')");
    executer(retraits[1]);
    std::string lue = "pas appelé";
    store = std::make_unique<Store>(
        chemin(), [this] { return t; },
        MiseANiveau{"2.0.0", [&](const std::string& version) { lue = version; }});
    EXPECT_EQ(lue, "");

    // A new database has nothing to keep.
    store.reset();
    fs::remove(chemin());
    bool appele = false;
    Store nouvelle(
        chemin(), [this] { return t; }, MiseANiveau{"2.0.0", [&](auto&) { appele = true; }});
    EXPECT_FALSE(appele);
}

}  // namespace
}  // namespace velk::store
