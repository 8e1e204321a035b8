// Backups from the program's side: the command line (--version, --help,
// sauvegarder, restaurer refused while the program runs), the copy taken
// before a start upgrades an old database, the daily thread, and the
// settings' company tab with its download.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "app/commandes.h"
#include "app/config.h"
#include "app/principal.h"
#include "app/sauvegardes_quotidiennes.h"
#include "commun/crypto.h"
#include "store/sauvegarde.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;
namespace fs = std::filesystem;

namespace {

// What one run of the command line leaves behind: the status principal() returned and all it wrote
// to the two streams.
struct Sortie {
    int statut;
    std::string sortie, erreurs;
};

// The program's command line, its data folder given by VELK_WA_DATA.
Sortie lancer(std::vector<std::string> args, const fs::path& donnees) {
    // The program's own name takes argv[0], so callers pass only what a user would type after it.
    args.insert(args.begin(), "velk-whatsapp");
    // The pointers lead into the strings of args, so they are taken after the insertion above,
    // which may move those strings. The null at the end is what main's argv has too.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The captures are process-wide and googletest allows one at a time per stream, so each call
    // to lancer() must collect both before the next one starts. An application running in this
    // process writes into them as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int statut = app::principal(static_cast<int>(args.size()), argv.data(),
                                Environnement({{"VELK_WA_DATA", donnees.string()}}));
    Sortie s{statut, testing::internal::GetCapturedStdout(),
             testing::internal::GetCapturedStderr()};
    return s;
}

// The process number keeps two test runs apart, and what an earlier run left under the same number
// is removed. The folder itself is not created: several tests check that a command leaves it
// absent, and the others create it or let the application do so.
fs::path dossier_temporaire(const char* nom) {
    fs::path d = fs::temp_directory_path() / (std::string(nom) + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

// Reads a database file through a connection of its own, closed on return, so the file can then be
// replaced or removed. The rows come back as an array of objects keyed by column name, such as
// [{"texte":"gardé"}].
Json requete(const fs::path& base, const std::string& sql) {
    store::Connexion cx(base.string(), true);
    return store::Instruction(cx, sql).lignes();
}

// Sorted because a directory is listed in no set order. A missing folder throws, which fails the
// test.
std::vector<std::string> noms(const fs::path& dossier) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dossier)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

}  // namespace

TEST(LigneDeCommande, VersionEtAideEnFrancais) {
    fs::path donnees = dossier_temporaire("velk-cli");
    auto version = lancer({"--version"}, donnees);
    EXPECT_EQ(version.statut, 0);
    EXPECT_EQ(version.sortie, std::string("VELK WhatsApp ") + velk::VERSION + "\n");

    auto aide = lancer({"--help"}, donnees);
    EXPECT_EQ(aide.statut, 0);
    for (auto attendu : {"Utilisation: velk-whatsapp", "--port PORT", "--host ADRESSE",
                         "afficher la version et quitter", "afficher cette aide et quitter",
                         "sauvegarder", "restaurer"})
        EXPECT_NE(aide.sortie.find(attendu), std::string::npos) << attendu << "\n" << aide.sortie;

    // A command without its file, a port that is not a number and an unknown word must each fail
    // and point to the help. The first element spells out its type because nested braces alone
    // give the loop nothing to deduce.
    for (const std::vector<std::string>& mauvais :
         {std::vector<std::string>{"restaurer"}, {"--port", "abc"}, {"inconnue"}}) {
        auto r = lancer(mauvais, donnees);
        EXPECT_NE(r.statut, 0) << mauvais[0];
        EXPECT_NE(r.erreurs.find("Lancez avec --help"), std::string::npos) << r.erreurs;
    }
    // dossier_temporaire() left this path absent, so a folder here would mean that one of the five
    // runs went as far as opening its data.
    EXPECT_FALSE(fs::exists(donnees)) << "nothing started";
}

TEST(LigneDeCommande, RestaurationRefuseePendantQueLeProgrammeTourne) {
    fs::path donnees = dossier_temporaire("velk-restaurer");
    fs::path copie = fs::temp_directory_path() / ("velk-copie-" + std::to_string(::getpid()));
    // Held by pointer so that the test can end the application midway. As the folder is given,
    // AppTest leaves it in place when it goes, and the restore can then work on it.
    auto app = std::make_unique<test::AppTest>(app::OptionsApp{}, donnees);
    app->store().ajouter("33600000001", Auteur::client, "gardé");

    // The copy is taken while the application has the database open. It holds "gardé" but not
    // "perdu", added just after, which tells the two states apart once restored.
    auto sauvegarde = lancer({"sauvegarder", copie.string()}, donnees);
    EXPECT_EQ(sauvegarde.statut, 0) << sauvegarde.erreurs;
    EXPECT_EQ(sauvegarde.sortie, "Sauvegarde écrite : " + copie.string() + "\n");
    app->store().ajouter("33600000001", Auteur::client, "perdu");

    auto refus = lancer({"restaurer", copie.string()}, donnees);
    EXPECT_EQ(refus.statut, 1);
    EXPECT_NE(refus.erreurs.find("est lancé"), std::string::npos) << refus.erreurs;
    // Both messages are still there: the refusal came before anything was replaced.
    EXPECT_EQ(app->store().messages("33600000001").size(), 2u);

    // The application has to be gone before this second attempt, since the same command was
    // refused while it ran.
    app.reset();
    auto restauration = lancer({"restaurer", copie.string()}, donnees);
    EXPECT_EQ(restauration.statut, 0) << restauration.erreurs;
    EXPECT_EQ(requete(velk::chemin_base(donnees), "SELECT texte FROM messages"),
              Json::parse(R"([{"texte":"gardé"}])"));
    // The copy itself lies outside the backups folder, so the one file found there is the database
    // that the restore set aside before replacing it.
    auto mises_de_cote = noms(velk::dossier_sauvegardes(donnees));
    ASSERT_EQ(mises_de_cote.size(), 1u);
    EXPECT_TRUE(mises_de_cote[0].starts_with("avant-restauration-")) << mises_de_cote[0];
    EXPECT_NE(restauration.sortie.find(mises_de_cote[0]), std::string::npos) << "says where";
    // The file set aside holds "gardé" and "perdu", so a restore made by mistake loses nothing.
    EXPECT_EQ(requete(velk::dossier_sauvegardes(donnees) / mises_de_cote[0],
                      "SELECT COUNT(*) AS n FROM messages")[0]["n"],
              2);
    fs::remove_all(donnees);
    fs::remove(copie);
}

// --arreter on a folder nothing runs on, and on one held by a program that
// does not listen for the request (here the tests' own application): the
// real request is taken by the program in arret_brutal_test.
TEST(LigneDeCommande, ArreterQuandRienNeTourneOuNeRepond) {
    fs::path donnees = dossier_temporaire("velk-arreter");
    fs::remove_all(donnees);
    // Status 3 means that nothing runs on the folder, and status 1 below that something holds it
    // but did not answer. A script can tell the two apart without reading the text.
    auto absent = lancer({"--arreter"}, donnees);
    EXPECT_EQ(absent.statut, 3);
    EXPECT_EQ(absent.sortie, "VELK WhatsApp n'est pas lancé.\n");
    EXPECT_FALSE(fs::exists(donnees)) << "nothing created";

    auto app = std::make_unique<test::AppTest>(app::OptionsApp{}, donnees);
    auto sourd = lancer({"--arreter"}, donnees);
    EXPECT_EQ(sourd.statut, 1);
    EXPECT_NE(sourd.erreurs.find("ne répond pas"), std::string::npos) << sourd.erreurs;
    app.reset();
    // The folder and its database now exist, yet the answer is again 3: what counts is a running
    // program, not the presence of data.
    EXPECT_EQ(lancer({"--arreter"}, donnees).statut, 3);
    fs::remove_all(donnees);
}

TEST(Sauvegardes, CopieAvantLaMiseANiveauNommeeDApresLaVersion) {
    fs::path donnees = dossier_temporaire("velk-mise-a-niveau");
    fs::create_directories(donnees);
    {
        store::Store ancienne(velk::chemin_base(donnees).string());
        // The version goes into a file name, so this one has a slash and far too many characters.
        // The name expected below keeps 32 of them: "1.0.2" is 5, the slash turned into "_" makes
        // 6, and 26 of the 300 "x" fill the rest.
        ancienne.set_param("version", "1.0.2/" + std::string(300, 'x'));
        ancienne.ajouter("33600000001", Auteur::client, "ancien message");
    }
    {
        // Takes the current schema back to an older one by removing columns, an index and a table.
        // The store above is closed by then, and this connection closes with its block, before the
        // application opens the file.
        store::Connexion cx(velk::chemin_base(donnees).string());
        cx.executer("ALTER TABLE conversations DROP COLUMN canal");
        // The index must go before the column: SQLite refuses to drop a column that an index uses.
        cx.executer("DROP INDEX ix_conversations_user_id");
        cx.executer("ALTER TABLE conversations DROP COLUMN user_id");
        cx.executer("ALTER TABLE conversations DROP COLUMN username");
        for (const char* colonne : {"cite_id", "original", "modifie", "supprime", "position"})
            cx.executer(("ALTER TABLE messages DROP COLUMN " + std::string(colonne)).c_str());
        cx.executer("DROP TABLE reactions");
    }
    { test::AppTest app({}, donnees); }
    // The application started and stopped once in the block above, which is enough for the copy
    // and the upgrade.
    auto copies = noms(velk::dossier_sauvegardes(donnees));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("avant-mise-a-niveau-1.0.2_" + std::string(26, 'x') + "-"))
        << copies[0];
    fs::path copie = velk::dossier_sauvegardes(donnees) / copies[0];
    // Counts the columns named canal in the copy: 0 shows that it still has the old schema, 1
    // would mean that it was taken after the upgrade.
    EXPECT_EQ(requete(copie,
                      "SELECT COUNT(*) AS n FROM pragma_table_info('conversations') "
                      "WHERE name = 'canal'")[0]["n"],
              0)
        << "taken before the change";
    EXPECT_EQ(requete(copie, "SELECT texte FROM messages"),
              Json::parse(R"([{"texte":"ancien message"}])"));

    // A second start on the same folder finds the schema up to date and the current version
    // recorded, so the single copy from the first start must remain the only one.
    test::AppTest encore({}, donnees);
    EXPECT_EQ(encore.store().param("version"), Json(velk::VERSION));
    EXPECT_EQ(encore.store().messages("33600000001").size(), 1u)
        << "messages read after the upgrade";
    EXPECT_EQ(noms(velk::dossier_sauvegardes(donnees)).size(), 1u) << "no change, no copy";
    fs::remove_all(donnees);
}

TEST(Sauvegardes, QuotidienneAuDemarrageEtArretSansAttendre) {
    fs::path donnees = dossier_temporaire("velk-quotidienne");
    fs::create_directories(donnees);
    { store::Store base(velk::chemin_base(donnees).string()); }
    // The clock given to the thread stays at this instant, so the name of the copy can be worked
    // out exactly at the end.
    const Instant maintenant = temps::maintenant_local();
    // Atomic because the backup thread increments it while the test owns it.
    std::atomic<int> entretiens = 0;
    auto quotidiennes = std::make_unique<app::SauvegardesQuotidiennes>(
        velk::chemin_base(donnees), velk::dossier_sauvegardes(donnees), [&] { return maintenant; },
        [&] {
            ++entretiens;
            throw std::runtime_error("disque");  // logged; the thread goes on
        });
    // Looks every 10 milliseconds for the copy the thread makes at its start, for 10 seconds at
    // most. Running out of time is not reported here: the comparison of file names below then
    // fails.
    for (auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !store::derniere_quotidienne(velk::dossier_sauvegardes(donnees)) &&
         std::chrono::steady_clock::now() < limite;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Its thread now sleeps until the next copy, an hour at most: the stop wakes it.
    auto arret = std::async(std::launch::async, [&] { quotidiennes.reset(); });
    // 60 seconds leaves room for a slow machine and is still far below the hour the thread may
    // sleep. A stop that waited for the next copy would time out here and fail the test.
    EXPECT_EQ(arret.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "stopped without waiting for its next copy";
    // The loop above ends as soon as the copy exists, perhaps before the upkeep has run. The
    // folder and the counter are therefore read only once the destructor has returned.
    arret.get();
    EXPECT_EQ(noms(velk::dossier_sauvegardes(donnees)),
              std::vector<std::string>{store::nom_quotidienne(maintenant)});
    EXPECT_EQ(entretiens, 1) << "the day's upkeep follows the day's copy, once";
    fs::remove_all(donnees);
}

TEST(Sauvegardes, OngletEntrepriseEtTelechargementReserveAuxAdministrateurs) {
    test::AppTest app;
    test::Navigateur nav(app);
    nav.connecter_admin();
    auto page = nav.get("/reglages?onglet=entreprise");
    EXPECT_NE(page->body.find("Aucune sauvegarde pour l'instant"), std::string::npos);
    // With no copy made yet there is nothing to download, so the address answers 404 even to an
    // administrator.
    EXPECT_EQ(nav.get("/reglages/sauvegarde")->status, 404);

    // The copy is made directly, at a chosen instant, so that its date on the page and in the file
    // name is known. The seconds are dropped in both: 14:05:09 gives 14:05 and 1405.
    const Instant quand = temps::lire("2025-03-10 14:05:09").value();
    auto copie =
        store::quotidienne(app.store().chemin(), velk::dossier_sauvegardes(app.dossier()), quand);
    ASSERT_TRUE(copie);
    page = nav.get("/reglages?onglet=entreprise");
    EXPECT_NE(page->body.find("Dernière sauvegarde : <strong>2025-03-10 14:05</strong>"),
              std::string::npos);
    EXPECT_NE(page->body.find("secrets des réglages"), std::string::npos) << "says what it holds";

    auto telechargement = nav.get("/reglages/sauvegarde");
    EXPECT_EQ(telechargement->status, 200);
    EXPECT_EQ(telechargement->get_header_value("Content-Disposition"),
              "attachment; filename=velk-conversations-2025-03-10-1405.db")
        << "named for what it holds and when";
    // Read as binary and compared byte for byte: the download must be the very file on disk.
    std::ifstream f(*copie, std::ios::binary);
    std::ostringstream attendu;
    attendu << f.rdbuf();
    EXPECT_EQ(telechargement->body, attendu.str());

    // "Sauvegarder maintenant": a copy now, even a few minutes after the last one.
    EXPECT_EQ(nav.post("/reglages/sauvegarde")->status, 302);
    // The application has no test clock, so its copy bears today's date and comes after the one of
    // March 2025. Getting another path than copie proves that a new file was written.
    auto derniere = store::derniere_quotidienne(velk::dossier_sauvegardes(app.dossier()));
    ASSERT_TRUE(derniere);
    EXPECT_NE(*derniere, *copie);
    EXPECT_NO_THROW(store::verifier_copie(*derniere));

    app.store().creer_utilisateur("employe", "Employé", crypto::hacher_mot_de_passe("motdepasse2"),
                                  "employe");
    // A second browser has its own cookie, so the administrator's session plays no part in these
    // refusals.
    test::Navigateur employe(app);
    employe.connecter("employe", "motdepasse2");
    EXPECT_EQ(employe.get("/reglages/sauvegarde")->status, 403);
    EXPECT_EQ(employe.post("/reglages/sauvegarde")->status, 403);
    EXPECT_EQ(employe.get("/reglages?onglet=entreprise")->body.find("Dernière sauvegarde"),
              std::string::npos);
}
