// A database that cannot write (full disk, read-only file, lost sync, held
// by another program past the busy wait): pages that write answer a French
// 503 saying what is wrong and what to do, pages that read go on, opening a
// conversation included. A full disk or a lost sync stops the writes until
// the program starts again, and every page says so.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include "commun/crypto.h"
#include "commun/temps.h"
#include "fakes/disque_defaillant.h"
#include "store/store.h"
#include "support_app.h"

using namespace velk;
using Panne = fakes::DisqueDefaillant::Panne;
namespace fs = std::filesystem;

namespace {

constexpr const char* TEL = "33612345678";
constexpr const char* MDP = "motdepasse1";

class Indisponible : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dossier);
        app = std::make_unique<test::AppTest>(app::OptionsApp{}, dossier);
        nav = std::make_unique<test::Navigateur>(*app);
        nav->connecter_admin();
        app->store().ajouter(TEL, Auteur::client, "Mon écran est cassé");
    }
    void TearDown() override {
        nav.reset();
        app.reset();  // its connections go before the disk layer
        std::filesystem::remove_all(dossier);
    }

    // The conversation page and its unread count as stored.
    std::pair<int, long long> ouvrir() {
        // The unread count is read from the store after the page has come back, so it shows
        // whether opening the page could clear it.
        auto r = nav->get(std::string("/c/") + TEL);
        EXPECT_NE(r->body.find("Mon écran est cassé"), std::string::npos);
        return {r->status, app->store().conversation(TEL).non_lus};
    }

    const std::filesystem::path dossier =
        std::filesystem::temp_directory_path() / ("velk-indisponible-" + crypto::hasard_hex(6));
    // Declared before app, so it is in place when SetUp starts the program and is destroyed after
    // it.
    fakes::DisqueDefaillant disque;
    std::unique_ptr<test::AppTest> app;
    std::unique_ptr<test::Navigateur> nav;
};

TEST_F(Indisponible, PageQuiDitQuoiFaireEtLectureQuiContinue) {
    struct Cas {
        Panne panne;
        std::string titre, remede;
        bool arrete;  // the writes stay stopped once the disk is back
    };
    // The stops last: nothing writes after them.
    const Cas cas[] = {
        {Panne::lecture_seule, "Base en lecture seule",
         "Vérifiez que le dossier de données et le fichier whatsapp.db", false},
        {Panne::plein, "Disque plein : enregistrements arrêtés",
         "Libérez de la place sur ce disque", true},
    };
    for (const auto& c : cas) {
        app->store().marquer_lu(TEL);
        app->store().ajouter(TEL, Auteur::client, "Encore un message");
        disque.panne(c.panne);
        EXPECT_EQ(ouvrir(), (std::pair{200, 1LL})) << c.titre << ": read, left unread";
        EXPECT_EQ(nav->get("/api/etat")->status, 200) << c.titre;

        auto page = nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Bonjour"}});
        EXPECT_EQ(page->status, 503) << c.titre;
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        for (const auto& attendu : {c.titre, c.remede, std::string("Que faire")})
            EXPECT_NE(page->body.find(attendu), std::string::npos) << c.titre << ": " << attendu;

        auto api = nav->post_json("/api/simulateur/message",
                                  R"({"telephone": "33699999999", "texte": "Bonjour"})");
        EXPECT_EQ(api->status, 503) << c.titre;
        EXPECT_NE(api->body.find(c.remede), std::string::npos) << c.titre;
        EXPECT_EQ(nav->post("/deconnexion")->status, 503) << c.titre;
        EXPECT_TRUE(nav->session().contains("uid")) << c.titre << ": the session was not ended";

        disque.panne(Panne::aucune);
        EXPECT_EQ(ouvrir(), (std::pair{200, c.arrete ? 1LL : 0LL})) << c.titre << ": disk back";
        EXPECT_EQ(nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Bonjour"}})->status,
                  c.arrete ? 503 : 302)
            << c.titre;
        EXPECT_EQ(nav->get("/")->body.find("enregistrements arrêtés") != std::string::npos,
                  c.arrete)
            << c.titre << ": the banner of every page";
    }
}

// A login while the database cannot write opens a session kept in memory,
// says so, and ends as any other; the next session write records the ones
// still open, so that they outlive a restart. A start on such a disk serves
// the console as well.
TEST(ConnexionSansEcriture, SessionGardeeEnMemoireJusquALaProchaineEcriture) {
    for (Panne panne : {Panne::plein, Panne::lecture_seule}) {
        SCOPED_TRACE(static_cast<int>(panne));
        fakes::DisqueDefaillant disque;
        const auto dossier = fs::temp_directory_path() / ("velk-test-" + crypto::hasard_hex(6));
        std::string gardee, fermee;
        {
            test::AppTest app({}, dossier);
            app.store().creer_utilisateur("admin", "Admin", crypto::hacher_mot_de_passe(MDP),
                                          "admin");
            disque.panne(panne);
            test::Navigateur nav(app), autre(app);
            nav.connecter("admin", MDP);
            autre.connecter("admin", MDP);
            auto page = nav.get("/");
            EXPECT_EQ(page->status, 200);
            EXPECT_NE(page->body.find("votre session n&apos;est gardée qu&apos;en mémoire"),
                      std::string::npos);
            EXPECT_EQ(nav.get("/conversations")->status, 200);
            EXPECT_EQ(autre.post("/deconnexion")->status, 302);
            EXPECT_EQ(autre.get("/api/etat")->status, 401);
            gardee = nav.cookie();
            fermee = autre.cookie();

            disque.panne(Panne::aucune);
            test::Navigateur(app).connecter("admin", MDP);  // records the one kept
        }
        {
            test::AppTest app({}, dossier);
            test::Navigateur nav(app), autre(app);
            nav.cookie() = gardee;
            autre.cookie() = fermee;
            // A full disk stops the writes until a restart: the session kept
            // in memory could not be recorded once the disk was back.
            EXPECT_EQ(nav.get("/api/etat")->status, panne == Panne::plein ? 401 : 200);
            EXPECT_EQ(autre.get("/api/etat")->status, 401);
        }
        // A start on the full disk serves the console to read.
        disque.panne(panne);
        {
            test::AppTest app({}, dossier);
            test::Navigateur nav(app);
            nav.connecter("admin", MDP);
            EXPECT_EQ(nav.get("/conversations")->status, 200);
        }
        disque.panne(Panne::aucune);
        fs::remove_all(dossier);
    }
}

// A sync that failed: what it covered is refused, and so is every write
// after it, though the disk answers again; the pages read on and say why. A
// new start on the same files takes writes again.
TEST_F(Indisponible, SynchroPerdueArreteLesEcrituresJusquAuRedemarrage) {
    disque.panne(Panne::synchro);
    EXPECT_EQ(nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Perdu"}})->status, 503);
    disque.panne(Panne::aucune);
    auto page = nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Après"}});
    EXPECT_EQ(page->status, 503);
    for (const char* attendu : {"Disque en défaut : enregistrements arrêtés", "redémarrez"})
        EXPECT_NE(page->body.find(attendu), std::string::npos) << attendu;
    auto accueil = nav->get(std::string("/c/") + TEL);
    EXPECT_EQ(accueil->status, 200);
    EXPECT_NE(accueil->body.find("id=\"bandeau-arret\""), std::string::npos);
    EXPECT_EQ(accueil->body.find("Après"), std::string::npos);

    const std::string chemin = app->store().chemin();
    nav.reset();
    app.reset();
    store::Store redemarre(chemin);
    EXPECT_FALSE(redemarre.ecritures_arretees());
    EXPECT_NO_THROW(redemarre.ajouter(TEL, Auteur::client, "De retour"));
}

// Another program holds the write lock past the ten seconds' wait: reads go on.
TEST_F(Indisponible, BaseTenueParUnAutreProgramme) {
    sqlite3* autre = nullptr;
    ASSERT_EQ(sqlite3_open(app->store().chemin().c_str(), &autre), SQLITE_OK);
    // IMMEDIATE takes SQLite's write lock at once, without a write; a plain BEGIN would take no
    // lock until its first statement and the program would not be blocked.
    ASSERT_EQ(sqlite3_exec(autre, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(nav->get("/api/etat")->status, 200);

    httplib::Client client("127.0.0.1", app->port());
    // The 503 comes only after the program's ten seconds' wait, so the client must wait longer
    // than that.
    client.set_read_timeout(std::chrono::seconds(30));
    auto r = client.Post("/reponses", {{"Cookie", nav->cookie()}},
                         httplib::Params{{"jeton", nav->jeton()}, {"titre", "T"}, {"texte", "x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_NE(r->body.find("Base occupée"), std::string::npos);
    // The apostrophe is looked for in its HTML-escaped form, as the page carries it.
    EXPECT_NE(r->body.find("Fermez le programme qui l&apos;utilise"), std::string::npos);

    sqlite3_exec(autre, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(autre);
}

// A page that writes several times (the session's expiry, the unread
// count, a reply) waits for a held database about ten seconds in all, not
// ten for each write.
TEST(BaseTenue, UneSeuleAttentePourToutesLesEcrituresDUnePage) {
    auto horloge = std::make_shared<std::atomic<long long>>(temps::secondes_unix());
    app::OptionsApp options;
    options.horloge_unix = [horloge] { return horloge->load(); };
    test::AppTest app(std::move(options));
    test::Navigateur nav(app);
    nav.connecter_admin("admin", MDP);
    app.store().ajouter(TEL, Auteur::client, "Mon écran est cassé");

    sqlite3* autre = nullptr;
    ASSERT_EQ(sqlite3_open(app.store().chemin().c_str(), &autre), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(autre, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    *horloge += 3600;  // the session's expiry is due to move on
    httplib::Client client("127.0.0.1", app.port());
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers cookie{{"Cookie", nav.cookie()}};
    const struct {
        const char* quoi;
        std::function<httplib::Result()> requete;
        int statut;
    } cas[] = {
        {"conversation", [&] { return client.Get(std::string("/c/") + TEL, cookie); }, 200},
        {"réponse",
         [&] {
             return client.Post(std::string("/c/") + TEL + "/repondre", cookie,
                                httplib::Params{{"jeton", nav.jeton()}, {"texte", "Bonjour"}});
         },
         503},
    };
    const auto debut = std::chrono::steady_clock::now();
    for (const auto& c : cas) {
        auto r = c.requete();
        ASSERT_TRUE(r) << c.quoi;
        EXPECT_EQ(r->status, c.statut) << c.quoi;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(14));

    sqlite3_exec(autre, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(autre);
    EXPECT_EQ(nav.post(std::string("/c/") + TEL + "/repondre", {{"texte", "Bonjour"}})->status,
              302);
}

// A settings row written by other means that no longer reads: the pages work
// on its default, and its own settings tab says which one it is.
class ReglageIllisible : public test::AppConnectee {};

TEST_F(ReglageIllisible, LesPagesDisentLequel) {
    sql("INSERT OR REPLACE INTO parametres VALUES ('entreprise', '{pas du json')");
    const struct {
        const char* chemin;
        bool nomme;
    } cas[] = {
        {"/", false}, {"/reglages?onglet=compte", false}, {"/reglages?onglet=entreprise", true}};
    for (const auto& c : cas) {
        auto r = nav->get(c.chemin);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << c.chemin;
        EXPECT_EQ(r->body.find("Le réglage « entreprise » est illisible") != std::string::npos,
                  c.nomme)
            << c.chemin;
    }
}

}  // namespace
