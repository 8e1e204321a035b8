// Dashboard figures and the message export.
#include <random>

#include "store/fixture.h"
#include "store/reference.h"

namespace velk::store {
namespace {

// Today is 2025-03-10 in every test (see the fixture).
const Instant AUJOURDHUI = le(2025, 3, 10, 9);

// With no rows at all, counts are 0 and lists are empty, while the rate and the median are null:
// nothing divided by nothing is no figure, which a 0 would hide. The daily series is still filled,
// with a zero entry for a day without activity.
TEST_F(StoreTest, StatistiquesDUneBaseVide) {
    Json s = store->statistiques(30);
    std::vector<std::string> cles;
    for (const auto& [k, v] : s.items()) cles.push_back(k);
    // The keys are compared as a list, so their order counts as well as their names: adding,
    // renaming or moving a figure in the result means changing this list too.
    EXPECT_EQ(cles, (std::vector<std::string>{"jours", "recus", "conversations", "transferees",
                                              "resolues_agent", "taux_agent", "reponses_agent",
                                              "reponses_equipe", "en_attente", "motifs", "serie",
                                              "delai_median_min", "par_employe"}));
    EXPECT_EQ(s["jours"], 30);
    for (const char* zero : {"recus", "conversations", "transferees", "resolues_agent",
                             "reponses_agent", "reponses_equipe", "en_attente"})
        EXPECT_EQ(s[zero], 0) << zero;
    EXPECT_TRUE(s["taux_agent"].is_null());
    EXPECT_TRUE(s["delai_median_min"].is_null());
    EXPECT_EQ(s["motifs"], Json::array());
    EXPECT_EQ(s["par_employe"], Json::array());
    // An assertion rather than an expectation, because the lines below index the series up to 29.
    ASSERT_EQ(s["serie"].size(), 30u);
    EXPECT_EQ(s["serie"][0],
              Json::parse(R"({"jour":"2025-02-09","recus":0,"agent":0,"equipe":0})"));
    // Thirty entries ending today start on 9 February: 19 days on is 28 February, 10 more is 10
    // March.
    EXPECT_EQ(s["serie"][29]["jour"], "2025-03-10");
}

// The totals and the series do not cover the same days. For 7 days on 10 March, the totals start
// on 3 March at midnight, while the series has its seven entries from 4 to 10 March. The message
// of 3 March at 00:00:00 therefore counts in the totals and shows on no day of the series.
TEST_F(StoreTest, BordDeLaFenetre) {
    ajouter_le(le(2025, 3, 2, 23, 59, 59), "1001", Auteur::client);  // the day before: out
    ajouter_le(le(2025, 3, 3), "1002", Auteur::client);              // 00:00:00, seven days ago: in
    Json s = store->statistiques(7);
    EXPECT_EQ(s["recus"], 1);
    EXPECT_EQ(s["conversations"], 1);
    ASSERT_EQ(s["serie"].size(), 7u);
    EXPECT_EQ(s["serie"][0]["jour"], "2025-03-04");
    for (const auto& jour : s["serie"]) EXPECT_EQ(jour["recus"], 0) << jour.dump();
}

TEST_F(StoreTest, TauxDeLAgent) {
    // The agent's resolved count is the conversations with a customer message minus all the
    // transferred ones, never below 0, and the rate is its share of the former in whole percent.
    // With 8 and 5 that is 3, so 37.5, which goes to the even 38. With 1 against 1 + 1
    // transferred, the difference of -1 is held at 0.
    struct Cas {
        int avec_messages, transferees, sans_message;
        long long resolues;
        Json taux;
    };
    const Cas cas[] = {
        {8, 7, 0, 1, 12},  // 12.5: halves to even
        {8, 5, 0, 3, 38},  // 37.5
        {1, 1, 1, 0, 0},   // more transferred than with messages
        {2, 0, 0, 2, 100},
    };
    for (const auto& c : cas) {
        nouvelle_base();
        long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
        // One number per conversation, so these loops control the counts exactly. The first
        // `transferees` of them are handed over, odd ones by a user and even ones by the agent.
        for (int i = 0; i < c.avec_messages; ++i) {
            std::string tel = std::to_string(1000 + i);
            store->ajouter(tel, Auteur::client, "x");
            // A console takeover counts as much as the agent's hand-off.
            if (i < c.transferees)
                store->passer_a_humain(tel, "autre", "r", Urgence::normale,
                                       i % 2 ? std::optional<long long>(uid) : std::nullopt);
        }
        // Numbers from 2000 up stay clear of those above. They are transferred without having
        // written, so they add to the transfers but not to the conversations, which is how
        // transfers can outnumber them.
        for (int i = 0; i < c.sans_message; ++i)
            store->passer_a_humain(std::to_string(2000 + i), "autre", "r", Urgence::normale);
        Json s = store->statistiques(30);
        EXPECT_EQ(s["conversations"], c.avec_messages);
        EXPECT_EQ(s["transferees"], c.transferees + c.sans_message);
        EXPECT_EQ(s["resolues_agent"], c.resolues) << c.avec_messages << "/" << c.transferees;
        EXPECT_EQ(s["taux_agent"], c.taux) << c.avec_messages << "/" << c.transferees;
    }
}

// The median is taken over the delays in order, then rounded to whole minutes. 180, 480 and 1200
// seconds give 8 minutes in whatever order they arrive; 89 seconds give 1.48, so 1.
TEST_F(StoreTest, DelaiMedian) {
    struct Cas {
        std::vector<int> secondes;  // one transfer per delay, each on its own number
        Json attendu;
    };
    const Cas cas[] = {
        {{300, 600}, 10},  // even count: the higher middle one
        {{180, 480, 1200}, 8},
        {{1200, 180, 480}, 8},
        {{420}, 7},
        {{0}, 0},    // a reply in the same second counts
        {{150}, 2},  // 2.5 minutes: halves to even
        {{210}, 4},  // 3.5
        {{89}, 1},
        {{-60}, 60},  // a reply before the transfer is not its answer: the next one is
    };
    for (const auto& c : cas) {
        nouvelle_base();
        Instant debut = AUJOURDHUI;
        for (std::size_t i = 0; i < c.secondes.size(); ++i) {
            std::string tel = std::to_string(1000 + i);
            // The clock is set back on each pass, so that all the transfers of a case start from
            // the same instant and a delay is exactly the number of seconds in the table.
            t = debut;
            store->passer_a_humain(tel, "autre", "r", Urgence::normale);
            ajouter_le(debut + seconds{c.secondes[i]}, tel, Auteur::technicien);
            // Later than all the delays in the table, so it changes nothing where the first reply
            // counts. In the -60 case it is the first reply after the transfer, hence the 60
            // minutes expected.
            ajouter_le(debut + 1h, tel, Auteur::technicien);  // only the first reply counts
        }
        t = le(2025, 3, 10, 14, 5, 9);
        EXPECT_EQ(store->statistiques(30)["delai_median_min"], c.attendu)
            << ::testing::PrintToString(c.secondes);
    }
}

// Transfers are matched to replies one by one: giving the conversation back does not close the
// first transfer, so the reply at 09:30 answers both the one of 09:00 and the one of 09:10.
TEST_F(StoreTest, DelaisDesTransfertsSuccessifs) {
    // Transferred, given back without a reply, transferred again, then
    // answered: both transfers take that answer.
    t = AUJOURDHUI;
    store->passer_a_humain("1001", "autre", "r", Urgence::normale);
    t += 10min;
    store->rendre_a_agent("1001");
    store->passer_a_humain("1001", "autre", "r", Urgence::normale);
    ajouter_le(AUJOURDHUI + 30min, "1001", Auteur::technicien);
    // A takeover has no delay; a transfer before the window neither, even
    // when its reply falls inside.
    t = AUJOURDHUI;
    // The user passed here makes it a takeover. Were its one-minute delay counted with the others,
    // 1, 20 and 30 would give a median of 20 instead of 30.
    store->passer_a_humain("1002", "reprise_console", "r", Urgence::normale,
                           store->creer_utilisateur("m", "M", "h", "employe"));
    ajouter_le(AUJOURDHUI + 1min, "1002", Auteur::technicien);
    store->passer_a_humain("1004", "autre", "r", Urgence::normale);  // never answered: no delay
    t = le(2025, 1, 1);
    store->passer_a_humain("1003", "autre", "r", Urgence::normale);
    ajouter_le(AUJOURDHUI, "1003", Auteur::technicien);
    t = le(2025, 3, 10, 14, 5, 9);
    // Delays 30 and 20 minutes: the higher middle one.
    EXPECT_EQ(store->statistiques(30)["delai_median_min"], 30);
}

// Rows are chosen so that each figure leaves something out: automatic and system messages are not
// agent replies, a takeover is not a reason, and a reply without a known user counts for the team
// but for no employee.
TEST_F(StoreTest, CompteursMotifsEtEmployes) {
    long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
    // Same displayed name, different user: the two must stay apart in `par_employe`, which a
    // grouping by name would merge into one line of 4.
    long long marc2 = store->creer_utilisateur("marc2", "Marc", "h", "employe");
    t = AUJOURDHUI;
    for (Auteur auteur :
         {Auteur::client, Auteur::client, Auteur::agent, Auteur::automatique, Auteur::systeme})
        store->ajouter("1001", auteur, "x");
    ajouter_le(AUJOURDHUI - 24h, "1001", Auteur::client);
    for (int i = 0; i < 3; ++i) store->ajouter("1002", Auteur::technicien, "x", marc2);
    store->ajouter("1002", Auteur::technicien, "x", marc);
    store->ajouter("1002", Auteur::technicien, "sans auteur");
    store->ajouter("1002", Auteur::technicien, "x",
                   store->creer_utilisateur("parti", "Parti", "h", "employe"));
    {
        // A user row gone behind the store's back: its replies name nobody.
        Connexion cx(chemin());
        // Foreign keys are off on this connection, so the delete is neither refused nor passed on
        // to the replies: the message keeps the id of a user that no longer exists.
        cx.executer(
            "PRAGMA foreign_keys = OFF; DELETE FROM utilisateurs WHERE identifiant = 'parti'");
    }

    // Three transfers of one conversation count three times under their reason but once among
    // those waiting.
    for (int i = 0; i < 3; ++i) store->passer_a_humain("1003", "urgence", "r", Urgence::haute);
    store->passer_a_humain("1004", "autre", "r", Urgence::normale);
    store->_evenement("1004", "transfert");  // no reason: counted as autre
    store->passer_a_humain("1005", "reprise_console", "r", Urgence::normale, marc);
    // Given back, so no longer waiting. The three that remain are 1003, 1004 and 1006, the last
    // one counted although its transfer is older than the window.
    store->rendre_a_agent("1005");
    t = le(2024, 1, 1);
    store->passer_a_humain("1006", "remboursement", "r",
                           Urgence::normale);  // out of the window, still waiting
    t = le(2025, 3, 10, 14, 5, 9);

    Json s = store->statistiques(7);
    EXPECT_EQ(s["recus"], 3);
    EXPECT_EQ(s["conversations"], 1);
    EXPECT_EQ(s["reponses_agent"], 1);
    // 3 by marc2, 1 by marc, 1 without an author and 1 by the deleted user. The last two are
    // missing from `par_employe`, whose lines add up to 4.
    EXPECT_EQ(s["reponses_equipe"], 6);
    EXPECT_EQ(s["en_attente"], 3);
    EXPECT_EQ(s["motifs"], Json::parse(R"([{"motif":"urgence","n":3},{"motif":"autre","n":2}])"));
    EXPECT_EQ(s["par_employe"],
              Json::parse(R"([{"nom":"Marc","reponses":3},{"nom":"Marc","reponses":1}])"));
    EXPECT_EQ(s["serie"][5],
              Json::parse(R"({"jour":"2025-03-09","recus":1,"agent":0,"equipe":0})"));
    EXPECT_EQ(s["serie"][6],
              Json::parse(R"({"jour":"2025-03-10","recus":2,"agent":1,"equipe":6})"));
}

// Compares the store's figures with those `reference::statistiques` computes on the same database.
// A change to what a figure means has to be made on both sides.
TEST_F(StoreTest, StatistiquesEgalesAuxRequetesDirectes) {
    // Four months of random activity, then rows changed and removed behind
    // the store's back: the counters still give the plain queries' figures.
    std::mt19937 alea(20250310);
    // A fixed seed and a plain modulo let the same build replay the same data after a failure.
    // `std::uniform_int_distribution` would leave the sequence to the library.
    auto hasard = [&](int n) { return static_cast<int>(alea() % static_cast<unsigned>(n)); };
    std::vector<long long> uids;
    for (const char* nom : {"Marc", "Lea", "Marc", "Zoe"})
        uids.push_back(store->creer_utilisateur(std::string(nom) + std::to_string(uids.size()), nom,
                                                "h", "employe"));
    const char* auteurs[] = {"client", "agent", "auto", "technicien", "systeme"};
    const char* types[] = {"transfert", "reprise", "rendu", "reponse_equipe"};
    const char* motifs[] = {"autre", "urgence", "remboursement"};
    {
        // The statements are declared after their connection, so they are destroyed before it at
        // the end of the block.
        Connexion cx(chemin());
        // One transaction for the thousands of inserts, instead of one commit for each.
        cx.executer("BEGIN");
        Instruction conv(cx, "INSERT INTO conversations (telephone, etat, maj) VALUES (?, ?, 'x')");
        // Inserted into an empty table, these take the ids 1 to 40, which the messages and events
        // below draw at random.
        for (int i = 1; i <= 40; ++i)
            conv.lier_tout(std::to_string(1000 + i), i % 3 ? "agent" : "humain").executer(),
                conv.reinitialiser();
        Instruction msg(
            cx,
            "INSERT INTO messages (conversation_id, auteur, utilisateur_id, texte, cree) "
            "VALUES (?, ?, ?, 'x', ?)");
        Instruction ev(
            cx,
            "INSERT INTO evenements (conversation_id, type, motif, utilisateur_id, cree) "
            "VALUES (?, ?, ?, ?, ?)");
        auto quand = [&] {
            // From about 123 days before now to 48 hours after: some rows are dated in the future,
            // and some are older than the 90-day window but inside the 366-day one.
            return temps::formater(t - hours{hasard(24 * 125)} + hours{48} - seconds{hasard(3600)});
        };
        for (int i = 0; i < 3000; ++i) {
            const char* auteur = auteurs[hasard(5)];
            std::optional<long long> uid;
            if (std::string(auteur) == "technicien" && hasard(5))
                uid = uids[static_cast<std::size_t>(hasard(4))];
            msg.lier_tout(static_cast<long long>(1 + hasard(40)), auteur, uid, quand()).executer();
            msg.reinitialiser();
        }
        for (int i = 0; i < 800; ++i) {
            std::optional<std::string> motif;
            if (hasard(4)) motif = motifs[hasard(3)];
            ev.lier_tout(static_cast<long long>(1 + hasard(40)), types[hasard(4)], motif,
                         std::optional<long long>{}, quand())
                .executer();
            ev.reinitialiser();
        }
        // Times at the window's edges and times not in the store's form.
        for (const char* cree : {"2025-02-08 00:00:00", "2025-02-07 23:59:59", "2025-02-08",
                                 "2025-03-09", "2025-03-0", "2025-03-09T08:00:00", "zz", ""}) {
            // For 30 days the window opens on 8 February at 00:00:00, so the first two times fall
            // on either side of its edge. The bare "2025-02-08" sorts before that midnight as
            // text.
            for (const char* auteur : {"client", "technicien"}) {
                msg.lier_tout(7LL, auteur, uids[0], cree).executer();
                msg.reinitialiser();
            }
        }
        cx.executer("COMMIT");
    }
    // The updates touch in turn the author, the day, the conversation and the user of a message.
    // Some rows match several: id 391 is 17 × 23, so it changes both author and day.
    executer(
        "UPDATE messages SET auteur = 'agent' WHERE id % 17 = 0;"
        "UPDATE messages SET cree = '2025-03-01 12:00:00' WHERE id % 23 = 0;"
        "UPDATE messages SET conversation_id = 3 WHERE id % 29 = 0;"
        "UPDATE messages SET utilisateur_id = NULL WHERE id % 37 = 0;"
        "DELETE FROM messages WHERE id % 31 = 0;"
        "DELETE FROM conversations WHERE id = 5;");
    // The last user goes; the next one takes its id but none of its replies.
    executer("DELETE FROM utilisateurs WHERE id = " + std::to_string(uids.back()));
    // The reuse of the id is checked first: with a fresh id, old replies wrongly credited to the
    // new user would go unnoticed below.
    EXPECT_EQ(store->creer_utilisateur("nouveau", "Nouveau", "h", "employe"), uids.back());

    Connexion cx(chemin());
    for (int jours : {0, 1, 7, 30, 90, 366})
        EXPECT_EQ(store->statistiques(jours), reference::statistiques(cx, jours, t)) << jours;
}

TEST_F(StoreTest, ExportDesMessages) {
    long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
    // 99 days before today, so outside the 90 days exported.
    ajouter_le(le(2024, 12, 1), "1001", Auteur::client, "trop vieux");
    t = AUJOURDHUI;
    store->ajouter("1001", Auteur::client, "bonjour");
    store->ajouter("1001", Auteur::systeme, "note interne");
    store->ajouter("1001", Auteur::automatique, "attente");
    store->conversation("1002");
    store->maj_conversation("1002", {{"prenom", "Léa"}});
    store->ajouter("1002", Auteur::agent, "réponse");
    store->ajouter("1002", Auteur::technicien, "équipe", marc);

    Json attendu = Json::parse(R"([
        {"date":"2025-03-10 09:00:00","telephone":"1001","prenom":null,"auteur":"client","employe":"","texte":"bonjour"},
        {"date":"2025-03-10 09:00:00","telephone":"1001","prenom":null,"auteur":"auto","employe":"","texte":"attente"},
        {"date":"2025-03-10 09:00:00","telephone":"1002","prenom":"Léa","auteur":"agent","employe":"","texte":"réponse"},
        {"date":"2025-03-10 09:00:00","telephone":"1002","prenom":"Léa","auteur":"technicien","employe":"Marc","texte":"équipe"}])");
    EXPECT_EQ(store->export_messages(90), attendu);
    // Without an argument the export covers the same period as with 90.
    EXPECT_EQ(store->export_messages(), attendu);
}

// `export_lignes` hands out plain rows and signals pages through a second callback. Rebuilt as
// JSON, its rows must equal those of `export_messages`, a missing first name being null and a
// missing employee an empty string.
TEST_F(StoreTest, ExportEnLignesBrutes) {
    t = AUJOURDHUI;
    // The space after `\xff` ends the escape; an "f" right behind it would be read as one more
    // hexadecimal digit.
    store->ajouter("1001", Auteur::client, "ok \xff fin");
    store->conversation("1002");
    store->maj_conversation("1002", {{"prenom", "Léa"}});
    store->ajouter("1002", Auteur::technicien, "réponse",
                   store->creer_utilisateur("m", "M", "h", "employe"));
    Json lignes = Json::array();
    int pages = 0;
    store->export_lignes(
        90,
        [&](const LigneExport& l) {
            lignes.push_back({{"date", l.date},
                              {"telephone", l.telephone},
                              {"prenom", l.prenom ? Json(*l.prenom) : Json()},
                              {"auteur", l.auteur},
                              {"employe", l.employe},
                              {"texte", l.texte}});
        },
        [&] { ++pages; });
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(lignes, store->export_messages(90));
    // Bytes that are not UTF-8 never reach a file that says it is.
    EXPECT_EQ(lignes[0]["texte"], "ok \xEF\xBF\xBD fin");
}

// All the rows share one timestamp, so the date alone cannot order them or tell where a page
// resumes. Each text is the row's number, which makes a row skipped, repeated or out of place
// visible in the final comparison.
TEST_F(StoreTest, ExportParPagesCompletEtOrdonne) {
    // Creates the conversation that the raw inserts name as id 1.
    store->conversation("1001");
    Connexion cx(chemin());
    cx.executer("BEGIN");
    Instruction ins(cx,
                    "INSERT INTO messages (conversation_id, auteur, texte, cree) "
                    "VALUES (1, ?, ?, '2025-03-01 10:00:00')");
    constexpr int N = 4'321;
    for (int i = 0; i < N; ++i) {
        ins.lier_tout(i % 7 == 0 ? "systeme" : "client", std::to_string(i)).executer();
        ins.reinitialiser();
    }
    // Must come before the export: until then the store's connection cannot see these rows, and
    // the write lock held here would stand in the way of the messages added from the callback.
    cx.executer("COMMIT");

    std::vector<int> vus;
    Json dernier;
    store->export_messages(90, [&](const Json& l) {
        // The reader holds no database lock while a row is handed out: a
        // customer message arriving during a slow download is stored, and
        // it comes out last with its new conversation's number.
        if (vus.empty()) {
            store->ajouter("1002", Auteur::systeme, "pendant l'export");
            store->conversation("1003");
            store->maj_conversation("1003", {{"prenom", "Léa"}});
            store->ajouter("1003", Auteur::client, "-1");
        }
        // A system message let through by mistake fails here too: `std::stoi` throws on "pendant
        // l'export".
        vus.push_back(std::stoi(l["texte"].get<std::string>()));
        dernier = l;
    });
    std::vector<int> attendus;
    for (int i = 0; i < N; ++i)
        if (i % 7 != 0) attendus.push_back(i);
    // The message added during the export is expected in that same export, after the rows that
    // were there before it.
    attendus.push_back(-1);
    EXPECT_EQ(vus, attendus);
    EXPECT_EQ(dernier["telephone"], "1003");
    EXPECT_EQ(dernier["prenom"], "Léa");
}

}  // namespace
}  // namespace velk::store
