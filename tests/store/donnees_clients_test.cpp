// Erasing a customer, reading all that is kept about one, the conversations
// past their retention and the journal of sensitive actions.
#include <gtest/gtest.h>

#include "fixture.h"
#include "reference.h"

namespace velk::store {

namespace {

// Both numbers start with 336, so the search for "336" further down would bring back the erased
// customer too if anything of theirs were left.
constexpr const char* EFFACE = "33611111111";
constexpr const char* GARDE = "33622222222";

// Builds the journal entry handed to effacer_client: type, detail, no user id, the name shown, and
// an empty address. The type stays "effacement", which is what the tests filter the journal on.
DonneesClients::ActionSensible trace(const std::string& detail = "effacement") {
    return {"effacement", detail, std::nullopt, "Système", ""};
}

// Fixture shared by the tests below. A test that calls client_complet must set uid first, since
// the team's replies and the return to the agent are recorded under that user.
class DonneesClientsTest : public StoreTest {
  protected:
    // A customer with everything the store may keep about one: WhatsApp
    // messages with Meta's ids and a turn waiting, a file received and one
    // sent, a send with its pending status, events, the team's replies.
    void client_complet(const std::string& tel, const std::string& mot) {
        // The number is part of the Meta id, so rows keyed only by that id can still be found by
        // number once the conversation is gone. The word mot runs through the texts and tells one
        // customer's content from another's in searches.
        Store::Recu recu{tel, "Bonjour " + mot, "Awa", true, "wamid.r" + tel, true};
        recu.fichier = Store::FichierRecu{"media" + tel, "image", "image/jpeg", "photo.jpg"};
        auto arrivee = store->recevoir(recu);
        store->fichier_pret(arrivee.fichier_id, "recu-" + tel, "image/jpeg", 10);
        store->passer_a_humain(tel, "autre", "résumé " + mot, Urgence::haute, {}, "Note " + mot);
        // The id returned here is what ties the send to its Meta id in envoi_accepte, so the two
        // calls must stay in this order.
        const long long envoi =
            store->ajouter_a_envoyer(tel, Auteur::technicien, "Réponse " + mot, uid);
        store->envoi_accepte(envoi, "wamid.e" + tel);
        Store::Fichier f;
        f.sens = "envoye";
        f.type = "document";
        f.mime = "application/pdf";
        f.nom = "devis.pdf";
        f.stockage = "envoye-" + tel;
        f.etat = "pret";
        store->ajouter_fichier_a_envoyer(tel, "Votre devis " + mot, uid, f);
        ajouter_le(le(2025, 2, 1), tel, Auteur::agent, "Ancienne réponse " + mot);
        // The conversation ends back with the agent, after four events: transfert, one
        // reponse_equipe for each of the two sends made under uid, then rendu. The agent's own
        // reply adds none.
        store->rendre_a_agent(tel, uid);
    }

    long long conversation_id(const std::string& tel) { return store->conversation(tel).id; }

    long long uid = 0;
};

}  // namespace

TEST_F(DonneesClientsTest, EffacerUnClientNeLaisseRienDeLui) {
    uid = store->creer_utilisateur("marc", "Marc", "h", "admin");
    client_complet(EFFACE, "zebrure");
    client_complet(GARDE, "licorne");
    // Read before the erasure: conversation() creates a missing conversation, so asking afterwards
    // would give the id of a new, empty one.
    const long long cid = conversation_id(EFFACE);
    const std::string c = std::to_string(cid);

    // The received file is recorded before the sent one, so the lowest id is the received one. It
    // is kept for the late fetch tried after the erasure.
    const long long fid = nombre("SELECT min(id) FROM fichiers WHERE conversation_id = " + c);
    auto fait = store->effacer_client(EFFACE, trace("Client effacé"));
    EXPECT_TRUE(fait.trouve);
    // Four calls in client_complet plainly write a message: the reception, the two team sends and
    // the agent's old reply. The fifth comes with a change of hands.
    EXPECT_EQ(fait.messages, 5);
    EXPECT_EQ(fait.stockages, (std::vector<std::string>{"recu-33611111111", "envoye-33611111111"}));

    // Each place that held the customer, read straight from the file.
    for (const std::string& requete : std::vector<std::string>{
             "SELECT COUNT(*) FROM conversations WHERE telephone = '" + std::string(EFFACE) + "'",
             "SELECT COUNT(*) FROM messages WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM evenements WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM envois_meta WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM fichiers WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM recherche_derniers WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM stats_clients WHERE conversation_id = " + c,
             "SELECT COUNT(*) FROM recus_meta WHERE meta_id LIKE '%" + std::string(EFFACE) + "%'",
             "SELECT COUNT(*) FROM statuts_en_attente WHERE meta_id LIKE '%" + std::string(EFFACE) +
                 "%'",
             "SELECT COUNT(*) FROM lectures_meta WHERE message_id NOT IN (SELECT id FROM messages)",
             "SELECT COUNT(*) FROM tours_en_attente WHERE message_id NOT IN (SELECT id FROM "
             "messages)",
             "SELECT COUNT(*) FROM recherche_a_indexer",
             "SELECT COUNT(*) FROM recherche_plie WHERE texte MATCH 'zebrure'",
             "SELECT COUNT(*) FROM stats_jour WHERE n < 0"})
        EXPECT_EQ(nombre(requete), 0) << requete;

    // The search, the list, the counters and the export agree with the rows left.
    EXPECT_TRUE(store->conversations("zebrure").empty());
    EXPECT_TRUE(store->conversations(EFFACE).empty());
    // A second connection to the same database lets the reference functions work out the expected
    // answers from the rows, to compare with what the store returns.
    Connexion cx(chemin());
    // Covers a word only the kept customer used, an accented word, a lower-case form of "Bonjour",
    // and the start of a number.
    for (const char* q : {"licorne", "Réponse", "bonjour", "336"})
        EXPECT_EQ(store->conversations(q), reference::recherche(cx, q)) << q;
    for (int jours : {0, 30, 90})
        EXPECT_EQ(store->statistiques(jours), reference::statistiques(cx, jours, t));
    for (const auto& ligne : store->export_messages(3650))
        EXPECT_EQ(ligne["telephone"], GARDE) << ligne.dump();
    // Each customer had one turn waiting, so the one left belongs to the kept customer.
    EXPECT_EQ(store->tours_en_attente().size(), 1u);
    EXPECT_EQ(store->donnees_client(GARDE)->messages.size(), 5u);

    // A fetch that ends after the erasure is told so, and removes its bytes.
    EXPECT_THROW(store->fichier_pret(fid, "tardif", "image/jpeg", 1), Erreur);

    // Written with the erasure.
    auto journal = store->journal_actions(std::nullopt, "effacement");
    // The entry passed to effacer_client is written by that call, once, with no separate call to
    // journaliser.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["detail"], "Client effacé");

    // The number starts afresh.
    auto nouvelle = store->recevoir(EFFACE, "Re-bonjour", true, "");
    EXPECT_EQ(nouvelle.etat, EtatConversation::agent);
    auto conv = store->conversation(EFFACE);
    // A new id means that anything still holding the old one cannot reach the new conversation.
    EXPECT_NE(conv.id, cid);
    EXPECT_EQ(conv.non_lus, 1);
    EXPECT_FALSE(conv.prenom.has_value());
    EXPECT_FALSE(conv.motif.has_value());
    EXPECT_EQ(store->messages(EFFACE).size(), 1u);
    // This is the Meta id of the very first message. Had it stayed among the ids already received,
    // this message would be taken for a duplicate.
    EXPECT_FALSE(
        store->recevoir({EFFACE, "Bonjour zebrure", "", true, "wamid.r33611111111"}).doublon());
}

TEST_F(DonneesClientsTest, EffacerUnNumeroSansConversation) {
    auto fait = store->effacer_client(EFFACE, trace());
    // An unknown number is reported as not found, creates no conversation and leaves no journal
    // entry, even though one was supplied.
    EXPECT_FALSE(fait.trouve);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 0);
    EXPECT_TRUE(store->journal_actions(std::nullopt, "").empty());
}

TEST_F(DonneesClientsTest, DonneesDUnClientCompletes) {
    uid = store->creer_utilisateur("marc", "Marc", "h", "admin");
    client_complet(EFFACE, "zebrure");
    // More than a page of the console: a hand-over leaves nothing out.
    for (int i = 0; i < MAX_MESSAGES; ++i)
        store->ajouter(EFFACE, Auteur::client, "m" + std::to_string(i));

    auto d = store->donnees_client(EFFACE);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->conversation["telephone"], EFFACE);
    EXPECT_EQ(d->conversation["prenom"], "Awa");
    // The last text is "m199", so MAX_MESSAGES is 200 and the total is 205 with the five from
    // client_complet.
    ASSERT_EQ(d->messages.size(), static_cast<std::size_t>(MAX_MESSAGES) + 5);
    EXPECT_EQ(d->messages[0]["texte"], "Bonjour zebrure");
    EXPECT_EQ(d->messages[0]["auteur"], "client");
    EXPECT_EQ(d->messages[2]["utilisateur"], "Marc");
    EXPECT_EQ(d->messages.back()["texte"], "m199");
    std::vector<std::string> types;
    for (const auto& ev : d->evenements) types.push_back(ev["type"]);
    EXPECT_EQ(types,
              (std::vector<std::string>{"transfert", "reponse_equipe", "reponse_equipe", "rendu"}));
    auto fichiers = store->fichiers(EFFACE, 1000);
    ASSERT_EQ(fichiers.size(), 2u);
    EXPECT_EQ(fichiers[0].stockage, "recu-33611111111");

    // A number without a conversation gives an empty optional, and the count below shows that
    // asking did not create one, unlike conversation().
    EXPECT_FALSE(store->donnees_client(GARDE));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(DonneesClientsTest, ConversationsInactivesParDerniereActivite) {
    ajouter_le(le(2021, 1, 5), "33600000001", Auteur::client, "vieux");
    // Has an old message and a recent one: the latest counts, so this conversation stays out of
    // the inactive list.
    ajouter_le(le(2021, 6, 1), "33600000002", Auteur::client, "vieux puis récent");
    ajouter_le(le(2025, 3, 1), "33600000002", Auteur::agent, "récent");
    ajouter_le(le(2020, 1, 1), "33600000003", Auteur::client, "le plus vieux");
    ajouter_le(le(2025, 3, 9), "33600000004", Auteur::client, "récent");
    // Without any message, its last change counts.
    t = le(2021, 3, 1);
    // The conversation is stamped from the test clock t, so t is set to 2021 before this call and
    // moved on to 2025 before the next.
    store->conversation("33600000005");
    t = le(2025, 3, 10);
    store->conversation("33600000006");

    const std::string avant = "2022-03-10 00:00:00";
    EXPECT_EQ(store->nb_conversations_inactives(avant), 3);
    // Oldest activity first: January 2020, January 2021, then March 2021 for the one without
    // messages. With a limit of 1, only the first comes back.
    EXPECT_EQ(store->conversations_inactives(avant),
              (std::vector<std::string>{"33600000003", "33600000001", "33600000005"}));
    EXPECT_EQ(store->conversations_inactives(avant, 1), (std::vector<std::string>{"33600000003"}));
    EXPECT_EQ(store->nb_conversations_inactives("2000-01-01 00:00:00"), 0);

    // A customer who wrote again since the list was read is kept.
    ajouter_le(le(2025, 3, 10), "33600000001", Auteur::client, "me revoilà");
    // With a cut-off date, effacer_client checks the activity again and answers not found for a
    // conversation that is active once more, leaving it in place.
    EXPECT_FALSE(store->effacer_client("33600000001", trace(), avant).trouve);
    EXPECT_TRUE(store->effacer_client("33600000003", trace(), avant).trouve);
    EXPECT_EQ(store->conversations_inactives(avant), (std::vector<std::string>{"33600000005"}));
}

TEST_F(DonneesClientsTest, JournalFiltreEtOubli) {
    const long long a = store->creer_utilisateur("awa", "Awa", "h", "admin");
    const long long b = store->creer_utilisateur("bob", "Bob", "h", "employe");
    t = le(2024, 1, 1);
    store->journaliser({"connexion", "", a, "Awa", "127.0.0.1"});
    t = le(2025, 3, 1);
    store->journaliser({"export_csv", "90 jours", a, "Awa", "127.0.0.1"});
    store->journaliser({"connexion", "", b, "Bob", "10.0.0.2"});
    store->journaliser({"connexion_refusee", "", std::nullopt, "inconnu", "10.0.0.3"});

    auto types = [](const Json& lignes) {
        std::vector<std::string> v;
        for (const auto& l : lignes) v.push_back(l["type"]);
        return v;
    };
    // Newest first. The last three entries share the same time, so among equals the one written
    // last leads. A nullopt user and an empty type mean no filter.
    EXPECT_EQ(
        types(store->journal_actions(std::nullopt, "")),
        (std::vector<std::string>{"connexion_refusee", "connexion", "export_csv", "connexion"}));
    EXPECT_EQ(types(store->journal_actions(a, "")),
              (std::vector<std::string>{"export_csv", "connexion"}));
    EXPECT_EQ(types(store->journal_actions(a, "connexion")),
              (std::vector<std::string>{"connexion"}));
    EXPECT_EQ(store->journal_actions(std::nullopt, "connexion", 1).size(), 1u);
    auto ligne = store->journal_actions(b, "")[0];
    EXPECT_EQ(ligne["nom"], "Bob");
    EXPECT_EQ(ligne["adresse"], "10.0.0.2");
    EXPECT_EQ(ligne["cree"], "2025-03-01 00:00:00");

    // A renamed user is listed under their current name.
    store->maj_utilisateur(a, {{"nom", "Awa D."}});
    // The refused login has no user id, so "inconnu" is not listed, and Awa's two entries give a
    // single line.
    EXPECT_EQ(
        store->personnes_du_journal(),
        Json::parse(R"([{"utilisateur_id":1,"nom":"Awa D."},{"utilisateur_id":2,"nom":"Bob"}])"));

    // Only the login of 1 January 2024 is older than the limit, so Awa keeps just her export
    // entry.
    EXPECT_EQ(store->oublier_actions("2025-01-01 00:00:00"), 1);
    EXPECT_EQ(store->journal_actions(a, "").size(), 1u);
}

}  // namespace velk::store
