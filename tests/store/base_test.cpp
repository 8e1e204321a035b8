// Opening the database, its schema, the one upgrade, seeding and settings.
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <utf8cpp/utf8.h>

#include "store/fixture.h"

namespace velk::store {
namespace {

// Keeps the order of the rows, so a comparison with a literal list checks the sorting as well as
// the titles.
Json titres(const Json& reponses) {
    Json t = Json::array();
    for (const auto& r : reponses) t.push_back(r["titre"]);
    return t;
}

TEST_F(StoreTest, NouvelleBaseCompleteEtPrivee) {
    // The store's own tables and indexes; those it derives for speed aside.
    const std::string propres =
        " AND name NOT GLOB 'recherche_*' AND name NOT GLOB 'stats_*' AND name NOT IN "
        "('ix_conversations_ordre', 'ix_evenements_fenetre', 'ix_evenements_conversation', "
        "'ix_messages_client', 'attentes_equipe')";
    // In a new file the rowid of sqlite_master follows creation, so this pins the order in which
    // the tables are made. A new table must be added here at its place, or to the exclusions above
    // if it is derived.
    EXPECT_EQ(
        sql("SELECT name FROM sqlite_master WHERE type = 'table'" + propres + " ORDER BY rowid"),
        Json::parse(R"([{"name":"parametres"},{"name":"boutiques"},{"name":"utilisateurs"},
                  {"name":"conversations"},{"name":"messages"},{"name":"evenements"},
                  {"name":"reponses_rapides"},{"name":"recus_meta"},
                  {"name":"tours_en_attente"},{"name":"envois_meta"},
                  {"name":"statuts_en_attente"},{"name":"lectures_meta"},
                  {"name":"reactions"},{"name":"fichiers"},{"name":"sessions"},
                  {"name":"adresses_connues"},{"name":"propositions"},{"name":"avis_prets"},
                  {"name":"journal_actions"}])"));
    // SQLite keeps a null sql for the indexes it makes itself for UNIQUE and PRIMARY KEY, so this
    // condition leaves the ones declared by name.
    EXPECT_EQ(
        sql("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL" +
            propres + " ORDER BY name"),
        Json::parse(R"([{"name":"ix_avis_prets","tbl_name":"avis_prets"},
                  {"name":"ix_avis_prets_cree","tbl_name":"avis_prets"},
                  {"name":"ix_conversations_user_id","tbl_name":"conversations"},
                  {"name":"ix_envois_conv","tbl_name":"envois_meta"},
                  {"name":"ix_envois_distribue","tbl_name":"envois_meta"},
                  {"name":"ix_envois_echec","tbl_name":"envois_meta"},
                  {"name":"ix_envois_en_cours","tbl_name":"envois_meta"},
                  {"name":"ix_envois_meta_id","tbl_name":"envois_meta"},
                  {"name":"ix_evenements","tbl_name":"evenements"},
                  {"name":"ix_fichiers_attente","tbl_name":"fichiers"},
                  {"name":"ix_fichiers_conv","tbl_name":"fichiers"},
                  {"name":"ix_fichiers_gardes","tbl_name":"fichiers"},
                  {"name":"ix_fichiers_message","tbl_name":"fichiers"},
                  {"name":"ix_journal_actions_cree","tbl_name":"journal_actions"},
                  {"name":"ix_journal_actions_type","tbl_name":"journal_actions"},
                  {"name":"ix_journal_actions_utilisateur","tbl_name":"journal_actions"},
                  {"name":"ix_lectures_meta_id","tbl_name":"lectures_meta"},
                  {"name":"ix_messages_conv","tbl_name":"messages"},
                  {"name":"ix_messages_cree","tbl_name":"messages"},
                  {"name":"ix_propositions_cree","tbl_name":"propositions"},
                  {"name":"ix_recus_meta_cree","tbl_name":"recus_meta"},
                  {"name":"ix_sessions_utilisateur","tbl_name":"sessions"},
                  {"name":"ix_statuts_en_attente","tbl_name":"statuts_en_attente"},
                  {"name":"ix_statuts_en_attente_recu","tbl_name":"statuts_en_attente"}])"));
    // Insertion order shows in the ids, not just in the sorted list.
    EXPECT_EQ(titres(sql("SELECT titre FROM reponses_rapides ORDER BY id")),
              Json::parse(R"(["Appareil prêt","Devis envoyé","Déblocage","Merci"])"));
    EXPECT_EQ(sql("SELECT valeur FROM parametres WHERE cle = 'reponses_initialisees'"),
              Json::parse(R"([{"valeur":"1"}])"));
    // The column holds the text "1"; param parses it as JSON and hands back the number 1.
    EXPECT_EQ(store->param("reponses_initialisees"), Json(1));

    verifier_proprietaire_seul(chemin());
}

TEST_F(StoreTest, ContraintesDuSchema) {
    // The schema itself refuses bad rows, whatever the caller.
    const char* refus[] = {
        "INSERT INTO conversations (telephone, etat, maj) VALUES ('1', 'autre', 'x')",
        "INSERT INTO utilisateurs (identifiant, nom, mot_de_passe, role, cree) "
        "VALUES ('a', 'a', 'h', 'chef', 'x')",
        "INSERT INTO messages (conversation_id, auteur, texte, cree) VALUES (999, 'client', 't', "
        "'x')",
    };
    for (const char* requete : refus) {
        Connexion cx(chemin());
        // SQLite holds this setting per connection, not in the file, so it has to be set again on
        // the one just opened.
        cx.executer("PRAGMA foreign_keys = ON");
        EXPECT_THROW(cx.executer(requete), ErreurBase) << requete;
    }
    // SQLite creates sqlite_sequence as soon as one table uses AUTOINCREMENT; its absence shows
    // that no table here does.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), 0);
}

TEST_F(StoreTest, ReouvrirNeChangeRien) {
    store->set_param("entreprise", "Atelier");
    // The sql text is compared too, so an opening that rebuilt a table with other wording would
    // show, not just an added or missing name.
    auto schema = sql("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    auto reponses = store->reponses_rapides();
    store = ouvrir();
    store = ouvrir();
    EXPECT_EQ(sql("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(store->reponses_rapides(), reponses);
    // The upgrade that adds canal must see that the column is already there: two more openings
    // leave exactly one.
    EXPECT_EQ(
        nombre("SELECT COUNT(*) FROM pragma_table_info('conversations') WHERE name = 'canal'"), 1);
}

TEST_F(StoreTest, SemisDesReponsesRapides) {
    // Everything deleted by the team stays deleted.
    for (const auto& r : store->reponses_rapides()) store->supprimer_reponse_rapide(r["id"]);
    store = ouvrir();
    EXPECT_TRUE(store->reponses_rapides().empty());

    // A database with its own replies but no mark: no seeding, no mark written.
    executer("DELETE FROM parametres");
    store->enregistrer_reponse_rapide("Perso", "texte");
    store = ouvrir();
    EXPECT_EQ(titres(store->reponses_rapides()), Json::parse(R"(["Perso"])"));
    EXPECT_FALSE(store->param("reponses_initialisees"));

    // ... and once they are gone, the next opening seeds the four.
    store->supprimer_reponse_rapide(store->reponses_rapides()[0]["id"]);
    store = ouvrir();
    EXPECT_EQ(store->reponses_rapides().size(), 4u);
    EXPECT_EQ(store->param("reponses_initialisees"), Json(1));

    // An empty mark counts as none.
    for (const auto& r : store->reponses_rapides()) store->supprimer_reponse_rapide(r["id"]);
    // The row stays, with an empty value. Testing for the row alone would take this database as
    // seeded and leave it without replies.
    executer("UPDATE parametres SET valeur = '' WHERE cle = 'reponses_initialisees'");
    store = ouvrir();
    EXPECT_EQ(store->reponses_rapides().size(), 4u);
}

TEST_F(StoreTest, AncienneBaseRecoitLeCanal) {
    // The store goes first so that the file is not removed and remade underneath it.
    store.reset();
    std::filesystem::remove(chemin());
    // The table as it was before canal: the two rows below get their channel from the upgrade at
    // the next opening, not from an insert.
    executer(R"(
        CREATE TABLE conversations (
            id INTEGER PRIMARY KEY, telephone TEXT NOT NULL UNIQUE, prenom TEXT,
            etat TEXT NOT NULL DEFAULT 'agent' CHECK (etat IN ('agent', 'humain')),
            motif TEXT, resume TEXT, urgence TEXT, attribue_a INTEGER, boutique_id INTEGER,
            non_lus INTEGER NOT NULL DEFAULT 0, maj TEXT NOT NULL);
        INSERT INTO conversations (telephone, maj) VALUES ('33600000001', '2024-01-01 10:00:00');
        INSERT INTO conversations (telephone, maj) VALUES ('33600000002', '2024-01-02 10:00:00');
    )");
    store = ouvrir();
    EXPECT_EQ(sql("SELECT DISTINCT canal FROM conversations"),
              Json::parse(R"([{"canal":"simulateur"}])"));
    // The added column comes last in the table: each field still reads its own.
    Conversation rec = store->conversation("33600000001");
    EXPECT_EQ(rec.canal, Canal::simulateur);
    EXPECT_EQ(rec.maj, "2024-01-01 10:00:00");
    EXPECT_EQ(rec.non_lus, 0);
    // New conversations get the column's default too.
    EXPECT_EQ(store->conversation("33600000003").canal, Canal::simulateur);
    // The customer's user id joins an old conversation, which it then finds.
    Store::Recu recu{"33600000001", "Bonjour", "", true, "wamid.1", false};
    recu.user_id = "FR.1502576394655843";
    recu.username = "@awa";
    // The message carries both the number and the user id. The number finds the old row, the id is
    // written to it, and from then on either one leads to the same conversation.
    EXPECT_EQ(store->recevoir(recu).client, Client::de("33600000001", "FR.1502576394655843"));
    rec = store->conversation("FR.1502576394655843");
    EXPECT_EQ(rec.telephone, "33600000001");
    EXPECT_EQ(rec.username, "@awa");
    EXPECT_EQ(store->client("FR.1502576394655843"),
              Client::de("33600000001", "FR.1502576394655843"));
}

TEST_F(StoreTest, DossierAbsentEstUneErreurDeLaBase) {
    // SQLite creates a missing file but not a missing directory, so the opening itself fails and
    // must surface as ErreurBase.
    EXPECT_THROW(Store((dossier / "absent" / "whatsapp.db").string()), ErreurBase);
}

TEST_F(StoreTest, Parametres) {
    EXPECT_EQ(store->param("absent"), std::nullopt);
    // The default is for a key with no row; without one, an absent key gives nullopt rather than a
    // JSON null, which is a value that can be stored.
    EXPECT_EQ(store->param("absent", "défaut"), "défaut");

    struct Cas {
        const char* cle;
        Json valeur;
        const char* texte;  // as stored
    };
    const Cas cas[] = {
        {"nul", nullptr, "null"},
        {"vide", "", R"("")"},
        {"accents", "Déblocage", R"("Déblocage")"},
        {"horaires", Json::parse(R"({"lundi":[["08:00","18:00"]]})"),
         R"({"lundi":[["08:00","18:00"]]})"},
    };
    for (const auto& c : cas) {
        store->set_param(c.cle, c.valeur);
        // A stored value, JSON null included, wins over the default.
        EXPECT_EQ(store->param(c.cle, "défaut"), c.valeur) << c.cle;
        // Reads the raw column to pin the stored form: JSON text, so the empty string takes two
        // quotes and accented letters are kept as they are, not escaped.
        EXPECT_EQ(sql(std::string("SELECT valeur FROM parametres WHERE cle = '") + c.cle +
                      "'")[0]["valeur"],
                  c.texte);
    }

    store->set_param("entreprise", "A");
    store->set_param("entreprise", "B");
    // A second write to a key replaces its value in the same row; a plain insert would leave two
    // rows or fail.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM parametres WHERE cle = 'entreprise'"), 1);
    EXPECT_EQ(store->param("entreprise"), Json("B"));

    // Rows written by other means: not JSON, nested too deeply, too long.
    executer("INSERT INTO parametres VALUES ('casse', '{pas du json')");
    // hex() writes two characters per byte, so 50,000 zero bytes become 100,000 opening brackets,
    // then as many closing ones. The text is well-formed JSON and is refused for its depth.
    executer(
        "INSERT INTO parametres VALUES ('profond', replace(hex(zeroblob(50000)), '0', '[') "
        "|| replace(hex(zeroblob(50000)), '0', ']'))");
    // By the same count, 8,500,000 bytes give 17,000,000 letters between two quotes: a valid JSON
    // string, refused for its length.
    executer(
        "INSERT INTO parametres VALUES ('long', '\"' || "
        "replace(hex(zeroblob(8500000)), '0', 'a') || '\"')");
    for (auto cle : {"casse", "profond", "long"}) {
        EXPECT_THROW(store->param(cle), Erreur) << cle;
        // Memory is filled at opening, so a new store is needed to meet these rows. An unreadable
        // one must not stop the opening: the default stands in for it, while param reports the
        // error.
        EXPECT_EQ(ouvrir()->param_en_memoire(cle, "défaut"), "défaut") << cle;
    }
}

TEST_F(StoreTest, ParametresEnMemoire) {
    // What the file holds at opening, then every write at once.
    store->set_param("meta_secret", "ancien");
    executer("INSERT INTO parametres VALUES ('casse', '{pas du json')");
    store = ouvrir();
    EXPECT_EQ(store->param_en_memoire("meta_secret", ""), "ancien");
    EXPECT_EQ(store->param_en_memoire("casse", "défaut"), "défaut");
    EXPECT_EQ(store->param_en_memoire("absent", "défaut"), "défaut");

    store->set_param("meta_secret", "nouveau");
    store->set_param("nul", nullptr);
    store->set_param("nombre", 123456);
    EXPECT_EQ(store->param_en_memoire("meta_secret", ""), "nouveau");
    EXPECT_EQ(store->param_en_memoire("nul", "défaut"), Json(nullptr));
    // The value keeps its JSON type: a number stays a number even though the default given is a
    // string.
    EXPECT_EQ(store->param_en_memoire("nombre", ""), Json(123456));
    // A NaN is stored as null: memory holds what the file does.
    store->set_param("nan", std::nan(""));
    // If memory kept the value as it was passed, it would hold a NaN, which is not equal to the
    // null read back from the file.
    EXPECT_EQ(store->param_en_memoire("nan", "défaut"), *store->param("nan"));

    // A refused write changes neither.
    executer(
        "CREATE TRIGGER refus BEFORE UPDATE ON parametres BEGIN SELECT RAISE(ABORT, 'non'); END");
    // The trigger fires on UPDATE, so the key must already have a row, as meta_secret does. Memory
    // may change after the database has accepted the write, not before.
    EXPECT_THROW(store->set_param("meta_secret", "refusé"), ErreurBase);
    EXPECT_EQ(store->param_en_memoire("meta_secret", ""), "nouveau");
}

TEST_F(StoreTest, SuiviDesParametres) {
    std::vector<std::string> vus;  // what each call reads from memory
    // The callback reads back through the store, which shows that memory already holds the new
    // value when the call comes.
    auto suivi = store->suivre_params([&] { vus.push_back(texte_param(*store, "ville")); });
    store->set_param("ville", "Lyon");
    store->set_param("entreprise", "Atelier");
    // Two entries for one change of ville: the write of entreprise calls too, as the follower is
    // not tied to a key.
    EXPECT_EQ(vus, (std::vector<std::string>{"Lyon", "Lyon"}));

    executer(
        "CREATE TRIGGER refus BEFORE UPDATE ON parametres BEGIN SELECT RAISE(ABORT, 'non'); END");
    EXPECT_THROW(store->set_param("ville", "Nantes"), ErreurBase);
    EXPECT_EQ(vus.size(), 2u) << "a refused write is not followed";
    executer("DROP TRIGGER refus");

    suivi.reset();
    store->set_param("ville", "Nantes");
    EXPECT_EQ(vus.size(), 2u) << "no call once the handle is gone";
}

TEST_F(StoreTest, TexteParametre) {
    store->set_param("texte", "Lyon");
    // Too large for 32 bits: it must come back digit for digit, with no exponent and no
    // truncation.
    store->set_param("nombre", 106540352242922);
    store->set_param("nul", nullptr);
    store->set_param("objet", Json::object());
    // The default is for an absent key. A stored null or object has no text form and gives an
    // empty string instead, even with a default at hand.
    const std::pair<const char*, const char*> cas[] = {{"texte", "Lyon"},
                                                       {"nombre", "106540352242922"},
                                                       {"nul", ""},
                                                       {"objet", ""},
                                                       {"absent", "défaut"}};
    for (const auto& [cle, attendu] : cas) EXPECT_EQ(texte_param(*store, cle, "défaut"), attendu);
    EXPECT_EQ(texte_param(*store, "absent"), "");
}

TEST_F(StoreTest, MaintenantSuitLHorloge) {
    EXPECT_EQ(store->maintenant(), "2025-03-10 14:05:09");
    EXPECT_EQ(store->conversation("33600000001").maj, "2025-03-10 14:05:09");
}

TEST_F(StoreTest, RefusAnnuleToutLOperation) {
    store->ajouter("33600000001", Auteur::client, "bonjour");
    try {
        store->ajouter("33600000001", static_cast<Auteur>(99), "non");  // no text: refused
        FAIL() << "auteur inconnu accepté";
    } catch (const ErreurBase& e) {
        EXPECT_NE(std::string(e.what()).find("constraint failed"), std::string::npos) << e.what();
    }
    // The first message and its unread count of 1 remain. A count of 2 would mean that the refused
    // call was undone in part.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(store->conversation("33600000001").non_lus, 1);
    // The lock was released: the next write goes through.
    EXPECT_NO_THROW(store->marquer_lu("33600000001"));
}

TEST_F(StoreTest, EcrituresConcurrentes) {
    // Many threads on one new number: one conversation, every message, every count.
    constexpr int N = 8, PAR_FIL = 10;
    std::vector<std::thread> fils;
    for (int i = 0; i < N; ++i)
        fils.emplace_back([&] {
            for (int k = 0; k < PAR_FIL; ++k) {
                // The eight threads race to create the same row; the losers must find the winner's
                // conversation instead of failing or adding a second one.
                store->conversation("33600000001");
                store->ajouter("33600000001", Auteur::client, "m");
                // Reads run among the writes, so a list being read must not make a write fail. An
                // exception leaving a thread would end the whole program.
                store->conversations();
            }
        });
    for (auto& f : fils) f.join();
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 1);
    // 8 threads of 10 messages make 80, and the unread count must agree: an increment lost between
    // two threads would leave it lower.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages"), N * PAR_FIL);
    EXPECT_EQ(store->conversation("33600000001").non_lus, N * PAR_FIL);
}

TEST_F(StoreTest, BudgetInterromptPuisLibere) {
    Connexion cx(chemin());
    // The recursion adds i + 1 while i is below 200,000, so the last row is 200,000 and so is the
    // count. The work is long but touches no table.
    const char* longue =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "SELECT count(*) FROM n";
    {
        // The budget acts on the connection, not on one statement, and lasts until the end of this
        // block. It is far too small for the query, which therefore has to stop midway.
        Budget budget(cx, 10'000);
        try {
            Instruction(cx, longue).ligne_suivante();
            ADD_FAILURE() << "pas interrompue";
        } catch (const ErreurBase& e) {
            EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
        }
        // The error code alone says interrupted; epuise tells that the budget was the cause.
        EXPECT_TRUE(budget.epuise());
    }
    // Once the budget is gone, the connection runs anything again.
    Instruction st(cx, longue);
    ASSERT_TRUE(st.ligne_suivante());
    EXPECT_EQ(st.entier(0), 200'000);
}

TEST(Utf8Valide, CommeLaBibliothequeUtf8) {
    // Edge sequences, placed after runs of ASCII of every length so that the
    // eight-byte steps meet them at each offset.
    const std::string bords[] = {"é",
                                 "€",
                                 "\xF0\x9F\x98\x80",
                                 "\xC0\x80",
                                 "\xC1\xBF",
                                 "\xE0\x80\x80",
                                 "\xED\xA0\x80",
                                 "\xEF\xBF\xBF",
                                 "\xF4\x90\x80\x80",
                                 "\xF5\x80\x80\x80",
                                 "\x80",
                                 "\xC3",
                                 "\xE2\x82",
                                 "\xFF",
                                 "\xF0\x9F\x98"};
    // No result is written by hand: the library decides for each string. Lengths 0 to 16 cover two
    // whole eight-byte steps, and the added z tells a sequence cut by the end of the string from
    // one cut by another character.
    for (const auto& bord : bords)
        for (std::size_t n = 0; n < 17; ++n)
            for (const std::string& s :
                 {std::string(n, 'a') + bord, std::string(n, 'a') + bord + "z"})
                EXPECT_EQ(utf8_valide(s), utf8::is_valid(s.begin(), s.end())) << n << " " << bord;
    // And random mixes of ASCII, well-formed sequences and stray bytes.
    const std::string morceaux[] = {"a",    ";",    "é",    "ç",    "€",    "\xF0\x9F\x98\x80",
                                    "\xC3", "\xA9", "\xC1", "\xE2", "\xFF", "\xED\xA0\x80"};
    // A fixed seed gives the same strings on each run, so a failure can be replayed.
    std::mt19937 alea(42);
    for (int i = 0; i < 50'000; ++i) {
        std::string s;
        // The first six pieces are well-formed. Drawing from them alone half of the time keeps
        // long valid strings in the mix; with all twelve, few long strings would pass.
        const bool propre = alea() % 2;
        for (unsigned n = alea() % 30; n > 0; --n) s += morceaux[alea() % (propre ? 6 : 12)];
        ASSERT_EQ(utf8_valide(s), utf8::is_valid(s.begin(), s.end()))
            << ::testing::PrintToString(s);
    }
}

}  // namespace
}  // namespace velk::store
