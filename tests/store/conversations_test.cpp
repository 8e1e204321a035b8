// Conversations, messages and the event journal.
#include <functional>
#include <set>

#include "store/fixture.h"
#include "store/reference.h"

namespace velk::store {
namespace {

const std::string TEL = "33600000001";

// Lists the names in the order the object gives them, which lets a test pin the order of the
// fields sent out.
std::vector<std::string> cles(const Json& rec) {
    std::vector<std::string> k;
    for (const auto& [nom, v] : rec.items()) k.push_back(nom);
    return k;
}

std::vector<std::string> telephones(const Json& liste) {
    std::vector<std::string> t;
    for (const auto& c : liste) t.push_back(c["telephone"]);
    return t;
}

TEST_F(StoreTest, NouvelleConversation) {
    Conversation rec = store->conversation(TEL);
    // Fields not set here keep their defaults, so comparing whole records also checks that a new
    // conversation has no name, reason or assignee.
    Conversation attendu;
    attendu.id = 1;
    attendu.telephone = TEL;
    attendu.etat = EtatConversation::agent;
    attendu.canal = Canal::simulateur;
    attendu.maj = "2025-03-10 14:05:09";
    EXPECT_EQ(rec, attendu);
    // With the clock an hour later, equality shows that reading a conversation that exists does
    // not move its maj.
    t += 1h;
    EXPECT_EQ(store->conversation(TEL), rec);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 1);
}

TEST_F(StoreTest, MajConversation) {
    // Updating a number nobody has written from is a silent no-op: it neither throws nor creates
    // the conversation.
    store->maj_conversation(TEL, {{"prenom", "Jean"}});
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 0);

    long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    long long bid = store->creer_boutique("Centre");
    store->conversation(TEL);
    t += 1min;
    // id and telephone are passed along with valid fields: they must be ignored without making the
    // rest of the update fail.
    store->maj_conversation(TEL, {{"prenom", "Jean"},
                                  {"canal", "whatsapp"},
                                  {"attribue_a", uid},
                                  {"boutique_id", bid},
                                  {"id", 999},
                                  {"telephone", "0"}});
    Conversation rec = store->conversation(TEL);
    EXPECT_EQ(rec.id, 1);
    EXPECT_EQ(rec.telephone, TEL);
    EXPECT_EQ(rec.prenom, "Jean");
    EXPECT_EQ(rec.canal, Canal::whatsapp);
    EXPECT_EQ(rec.attribue_a, uid);
    // The update sets ids; the names come back with the record, looked up from the member and the
    // shop.
    EXPECT_EQ(rec.attribue_nom, "Marc");
    EXPECT_EQ(rec.boutique_id, bid);
    EXPECT_EQ(rec.boutique, "Centre");
    EXPECT_EQ(rec.maj, "2025-03-10 14:06:09");

    // Only unknown names: `maj` alone moves. Null clears a column.
    t += 1min;
    store->maj_conversation(TEL, {{"inconnu", 1}});
    store->maj_conversation(TEL, {{"prenom", nullptr}});
    Conversation apres = store->conversation(TEL);
    EXPECT_EQ(apres.maj, "2025-03-10 14:07:09");
    EXPECT_EQ(apres.prenom, std::nullopt);
    EXPECT_EQ(apres.canal, Canal::whatsapp);

    // The database refuses bad values; the row stays as it was.
    const Json refus[] = {{{"etat", "autre"}},    {{"etat", nullptr}},   {{"canal", nullptr}},
                          {{"non_lus", nullptr}}, {{"attribue_a", 999}}, {{"boutique_id", 999}}};
    for (const auto& champs : refus) {
        // Moving the clock before each attempt makes a partial write visible: a refused update
        // that still touched maj would differ from apres.
        t += 1min;
        EXPECT_THROW(store->maj_conversation(TEL, champs), ErreurBase) << champs.dump();
    }
    EXPECT_EQ(store->conversation(TEL), apres);
}

TEST_F(StoreTest, NonLusEtMaj) {
    // Created first, with no message, so that it starts with nothing unread and can be lifted by
    // the note further down.
    store->conversation("33600000002");
    for (int i = 0; i < 3; ++i) store->ajouter(TEL, Auteur::client, "m");
    EXPECT_EQ(store->conversation(TEL).non_lus, 3);

    t += 1min;
    store->marquer_lu(TEL);
    Conversation lu = store->conversation(TEL);
    EXPECT_EQ(lu.non_lus, 0);
    // The clock has moved a minute and maj has not: reading is no activity, and must not push the
    // conversation up the list.
    EXPECT_EQ(lu.maj, "2025-03-10 14:05:09");
    // As with an update, marking an unknown number as read creates nothing; the count stays at the
    // two conversations above.
    store->marquer_lu("33699999999");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 2);

    // A system note leaves the count alone but lifts the conversation.
    t += 1min;
    store->ajouter("33600000002", Auteur::systeme, "note");
    Json liste = store->conversations();
    EXPECT_EQ(telephones(liste), (std::vector<std::string>{"33600000002", TEL}));
    EXPECT_EQ(liste[0]["non_lus"], 0);
    EXPECT_EQ(liste[0]["maj"], "2025-03-10 14:07:09");
}

TEST_F(StoreTest, RecevoirUnMessageClient) {
    struct Cas {
        const char* nom;
        // Applied through maj_conversation after the conversation is created, so a case can start
        // from a state that a first message alone would not give.
        Json avant;  // fields of an existing conversation, null: none
        bool whatsapp;
        const char* prenom;
        const char* canal;  // expected after
        std::optional<std::string> prenom_apres;
        const char* etat;
    };
    // Two rules run through these cases. The channel moves from simulateur to whatsapp and not
    // back, and a first name is taken from the message when the stored one is missing or empty, so
    // Jean stays Jean when Autre arrives.
    const Cas cas[] = {
        {"nouveau numéro WhatsApp", nullptr, true, "Awa", "whatsapp", "Awa", "agent"},
        {"nouveau numéro du simulateur", nullptr, false, "", "simulateur", std::nullopt, "agent"},
        {"simulateur passé sur WhatsApp, prénom gardé",
         {{"prenom", "Jean"}},
         true,
         "Autre",
         "whatsapp",
         "Jean",
         "agent"},
        {"prénom vide remplacé", {{"prenom", ""}}, false, "Awa", "simulateur", "Awa", "agent"},
        {"WhatsApp jamais ramené au simulateur",
         {{"canal", "whatsapp"}, {"etat", "humain"}},
         false,
         "",
         "whatsapp",
         std::nullopt,
         "humain"},
    };
    for (const auto& c : cas) {
        // Each case starts from an empty database; a conversation left by the one before would
        // change what counts as a new number.
        nouvelle_base();
        if (!c.avant.is_null()) {
            store->conversation(TEL);
            store->maj_conversation(TEL, c.avant);
        }
        t += 1min;
        auto arrivee = store->recevoir(TEL, "Bonjour", c.whatsapp, c.prenom);
        Conversation conv = store->conversation(TEL);
        // The result of recevoir and the stored row are both checked: the caller decides what to
        // do next from the first, without reading the conversation again.
        EXPECT_EQ(en_texte(arrivee.etat), c.etat) << c.nom;
        EXPECT_EQ(en_texte(arrivee.canal), c.canal) << c.nom;
        EXPECT_EQ(en_texte(conv.canal), c.canal) << c.nom;
        EXPECT_EQ(conv.prenom, c.prenom_apres) << c.nom;
        EXPECT_EQ(conv.non_lus, 1) << c.nom;
        // The clock was moved just before the message, so this equality proves that the message,
        // not the creation, set maj.
        EXPECT_EQ(conv.maj, store->maintenant()) << c.nom;
        Json m = store->messages(TEL);
        ASSERT_EQ(m.size(), 1u) << c.nom;
        EXPECT_EQ(m[0]["id"], arrivee.id) << c.nom;
        EXPECT_EQ(m[0]["auteur"], "client") << c.nom;
        EXPECT_EQ(m[0]["texte"], "Bonjour") << c.nom;
    }

    // A refused message leaves nothing, not even the conversation it would create.
    nouvelle_base();
    executer(
        "CREATE TRIGGER refus BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'non'); END");
    EXPECT_THROW(store->recevoir(TEL, "Bonjour", true, "Awa"), ErreurBase);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages"), 0);
}

// Shorthand for a WhatsApp message. Without meta_id, repeats cannot be recognised; tour asks for
// the agent's turn to be recorded as waiting.
Store::Recu recu(const std::string& tel, const std::string& texte, const std::string& meta_id = "",
                 bool tour = false) {
    return {tel, texte, "", true, meta_id, tour};
}

TEST_F(StoreTest, RecevoirDesLivraisonsChacuneEntiereOuRien) {
    // Refuses one text and lets the others through, so that a delivery can fail at its second
    // message after the first has been written.
    executer(
        "CREATE TRIGGER sans_msg BEFORE INSERT ON messages WHEN NEW.texte = 'refusé' "
        "BEGIN SELECT RAISE(ABORT, 'message'); END");
    // Puts 444 in the team's hands beforehand, so that the state returned with its message can be
    // told from the default one.
    store->passer_a_humain("444", "autre", "r", Urgence::normale);
    auto premiere = store->recevoir({recu("111", "un", "wamid.1"), recu("111", "deux", "wamid.2")});
    EXPECT_FALSE(premiere[1].doublon());
    // Refused whole: its first message and its new conversation go too.
    EXPECT_THROW(
        store->recevoir({recu("222", "accepté", "wamid.3"), recu("222", "refusé", "wamid.4")}),
        ErreurBase);
    // Within one delivery and across deliveries, an id is stored once.
    auto repetee = store->recevoir({recu("111", "un", "wamid.1"), recu("444", "quatre", "wamid.5"),
                                    recu("444", "quatre", "wamid.5")});
    ASSERT_EQ(repetee.size(), 3u);
    EXPECT_TRUE(repetee[0].doublon());
    EXPECT_FALSE(repetee[1].doublon());
    EXPECT_TRUE(repetee[2].doublon());
    EXPECT_EQ(repetee[1].etat, EtatConversation::humain);
    // Without an id, stored at each delivery.
    EXPECT_FALSE(store->recevoir({recu("111", "sans id"), recu("111", "sans id")})[1].doublon());

    EXPECT_EQ(sql("SELECT c.telephone, m.texte FROM messages m "
                  "JOIN conversations c ON c.id = m.conversation_id ORDER BY m.id"),
              Json::parse(R"([{"telephone":"111","texte":"un"},{"telephone":"111","texte":"deux"},
                  {"telephone":"444","texte":"quatre"},{"telephone":"111","texte":"sans id"},
                  {"telephone":"111","texte":"sans id"}])"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations WHERE telephone = '222'"), 0);
    // Three ids remain: wamid.1, wamid.2 and wamid.5. The refused delivery took wamid.3 and
    // wamid.4 back with it, so sending it again would store it.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recus_meta"), 3);

    // A week later, after a restart, the same id still stores nothing.
    t += 24h * 7;
    store = ouvrir();
    EXPECT_TRUE(store->recevoir(recu("111", "un", "wamid.1")).doublon());
    // Forgotten once old enough: the table stays bounded.
    store->oublier_recus_meta(store->maintenant());
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM recus_meta"), 0);
}

TEST_F(StoreTest, LivraisonRepeteeSignaleLeTourQuiAttendEncore) {
    const long long id = store->recevoir(recu("111", "un", "wamid.1", true)).id;
    store->recevoir(recu("111", "sans tour", "wamid.2", false));
    // The repeat stores nothing but returns the id of the first message, whose turn was not
    // concluded, so that the caller can take it up again.
    EXPECT_EQ(store->recevoir(recu("111", "un", "wamid.1", true)).tour_a_reprendre, id);
    // The turn is judged by what was recorded the first time: wamid.2 came without one, and asking
    // for it on the repeat does not add it.
    EXPECT_EQ(store->recevoir(recu("111", "sans tour", "wamid.2", true)).tour_a_reprendre, 0);
    EXPECT_TRUE(store->tour_attendu(id));
    store->terminer_tours("111", id);
    EXPECT_FALSE(store->tour_attendu(id));
    // Once the turn is concluded the same repeat returns 0, which keeps a customer from being
    // answered twice.
    EXPECT_EQ(store->recevoir(recu("111", "un", "wamid.1", true)).tour_a_reprendre, 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages"), 2) << "a repeated delivery stores nothing";
}

TEST_F(StoreTest, ToursEnAttenteJusquALeurConclusion) {
    store->passer_a_humain("444", "autre", "r", Urgence::normale);
    long long a1 = store->recevoir(recu("111", "a1", "", true)).id;
    t += 1min;
    long long a2 = store->recevoir(recu("111", "a2", "", true)).id;
    // A turn is asked for, but the conversation is with the team: the message is stored and no
    // turn is recorded.
    auto equipe = store->recevoir(recu("444", "pour l'équipe", "", true));
    auto sans_tour = store->recevoir(recu("222", "note", "", false));
    EXPECT_FALSE(equipe.tour);
    EXPECT_FALSE(sans_tour.tour);
    auto attente = store->tours_en_attente();
    ASSERT_EQ(attente.size(), 2u);
    EXPECT_EQ(attente[0].message_id, a1);
    EXPECT_EQ(attente[0].telephone, "111");
    EXPECT_EQ(attente[0].recu, "2025-03-10 14:05:09");

    // The answer, its send under way and the end of the wait are one write;
    // later messages still wait.
    Store::ConclusionAgent c;
    c.auteur = Auteur::agent;
    c.texte = "Bonjour !";
    c.a_envoyer = true;
    c.depuis = store->repere("111");
    // Concludes the turns of 111 up to a1 included. a2 has a higher id and was not seen by this
    // answer, so it keeps waiting.
    const long long reponse = store->conclure_tour("111", a1, c).reponse;
    EXPECT_EQ(store->messages("111").back()["id"], reponse);
    // The send is already en_cours when the call returns: a stop between the commit and the actual
    // sending leaves a trace of it.
    EXPECT_EQ(
        sql("SELECT message_id, etat FROM envois_meta"),
        Json::parse("[{\"message_id\":" + std::to_string(reponse) + ",\"etat\":\"en_cours\"}]"));
    ASSERT_EQ(store->tours_en_attente().size(), 1u);
    EXPECT_EQ(store->tours_en_attente()[0].message_id, a2);
    // Another number's conclusion leaves this one's wait alone.
    store->terminer_tours("444", a2 + 100);
    EXPECT_EQ(store->tours_en_attente().size(), 1u);
    store->terminer_tours("111", a2);
    EXPECT_TRUE(store->tours_en_attente().empty());
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM envois_meta"), 1) << "nothing to send without a_envoyer";
}

// The next turn due is the oldest of a conversation without a turn under
// way, and never one set aside; a user id that learns its number keeps its
// conversation, so its turns stay behind the one under way.
TEST_F(StoreTest, ProchainTourLePlusAncienHorsConversationsOccupees) {
    // The ids rise in the order a1, b1, a2, c1, and age is judged by that order, since the clock
    // does not move in this test.
    const long long a1 = store->recevoir(recu("111", "a1", "", true)).id;
    const long long b1 = store->recevoir(recu("222", "b1", "", true)).id;
    const long long a2 = store->recevoir(recu("111", "a2", "", true)).id;
    const long long conv_a = store->id_conversation("111");
    const long long conv_b = store->id_conversation("222");
    // A message known by user id alone, with no number. The same entry is sent again below with a
    // number, which must join the conversation instead of opening another.
    Store::Recu par_id = recu("", "c1", "", true);
    par_id.user_id = "FR.42";
    const long long c1 = store->recevoir(par_id).id;
    const long long conv_c = store->id_conversation("FR.42");
    par_id.telephone = "333";
    store->recevoir(par_id);
    EXPECT_EQ(store->id_conversation("333"), conv_c);

    struct Cas {
        std::vector<long long> occupees, ecartes;
        long long attendu;  // 0: none
    };
    // With conv_b busy and a1 set aside, a2 is next: setting a message aside does not block its
    // conversation. With conv_a busy, a1 and a2 are both skipped and b1 comes out.
    const Cas cas[] = {
        {{}, {}, a1},   {{conv_a}, {}, b1},   {{conv_a, conv_b}, {}, c1},
        {{}, {a1}, b1}, {{conv_b}, {a1}, a2}, {{conv_a, conv_b, conv_c}, {}, 0},
    };
    for (const auto& c : cas) {
        const auto t = store->prochain_tour(c.occupees, c.ecartes);
        // An absent result is read as 0, which no stored message has as its id.
        EXPECT_EQ(t ? t->message_id : 0, c.attendu) << c.attendu;
    }
    const auto t = store->prochain_tour({conv_a, conv_b}, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->conversation_id, conv_c);
    // The client is read as it is now: the number learned from the second message is there
    // although c1 was written without one.
    EXPECT_EQ(t->client, Client::de("333", "FR.42"));
    EXPECT_EQ(t->ecrit, "2025-03-10 14:05:09");
}

TEST_F(StoreTest, SeulLaReponseEquipeEstJournalisee) {
    long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    // Statistics count what the team does, so these four authors store their messages without
    // touching the journal.
    for (Auteur auteur : {Auteur::client, Auteur::agent, Auteur::automatique, Auteur::systeme})
        store->ajouter(TEL, auteur, "m");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM evenements"), 0);
    store->ajouter(TEL, Auteur::technicien, "réponse", uid);
    EXPECT_EQ(sql("SELECT type, motif, utilisateur_id, cree FROM evenements"),
              Json::parse(R"([{"type":"reponse_equipe","motif":null,"utilisateur_id":1,
                               "cree":"2025-03-10 14:05:09"}])"));
}

TEST_F(StoreTest, FenetreDeMessages) {
    // Opening a window on an unknown number gives an empty list and must not create the
    // conversation, unlike store->conversation.
    EXPECT_TRUE(store->messages(TEL).empty());
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM conversations"), 0);

    long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    long long premier = store->ajouter(TEL, Auteur::client, "avant");
    // Takes an id between those of TEL, so a window that counted ids instead of this
    // conversation's messages would be off.
    store->ajouter("33600000002", Auteur::client, "autre conversation");
    std::vector<long long> ids;
    for (int i = 0; i < 250; ++i)
        ids.push_back(store->ajouter(TEL, Auteur::client, std::to_string(i)));
    long long equipe = store->ajouter(TEL, Auteur::technicien, "signé", uid);
    ids.push_back(equipe);

    Json m = store->messages(TEL, premier);
    // After premier come 250 messages and the signed one, 251 in all. The window keeps the latest
    // 200, so it starts at index 51 and ends at 250, oldest first.
    ASSERT_EQ(m.size(), 200u);
    EXPECT_EQ(m.front()["id"], ids[51]);
    EXPECT_EQ(m.back()["id"], equipe);
    // Both the names and their order are pinned; a field added to a message has to be added here
    // too.
    EXPECT_EQ(cles(m.back()), (std::vector<std::string>{
                                  "id", "conversation_id", "auteur", "utilisateur_id", "texte",
                                  "cree", "utilisateur", "cite_id", "cite_auteur", "cite_texte",
                                  "original", "modifie", "supprime", "position"}));
    EXPECT_EQ(m.back()["utilisateur"], "Marc");
    EXPECT_TRUE(m.front()["utilisateur"].is_null());

    // Polling from the last id held returns only what is new.
    EXPECT_TRUE(store->messages(TEL, equipe).empty());
    Json trente = store->messages(TEL, 0, 30);
    ASSERT_EQ(trente.size(), 30u);
    // The same rule with a limit of 30: of the indexes 0 to 250, the last thirty start at 221.
    EXPECT_EQ(trente.front()["id"], ids[221]);
    // SQLite reads a negative LIMIT as no limit, so -1 passed through as it is would return the
    // whole conversation instead of nothing.
    EXPECT_TRUE(store->messages(TEL, 0, -1).empty());
}

TEST_F(StoreTest, OrdreEtLimiteDeLaListe) {
    // 301 conversations, the team's oldest one first whatever its `maj`.
    Connexion cx(chemin());
    // One transaction for the 301 rows, instead of one commit for each.
    cx.executer("BEGIN");
    Instruction ins(cx, "INSERT INTO conversations (telephone, etat, maj) VALUES (?, ?, ?)");
    for (int i = 0; i < 301; ++i) {
        // Minutes run from 10 to 15 and seconds from 10 to 59, so both parts have two digits and
        // comparing the dates as text sorts them by time.
        ins.lier_tout(
            std::to_string(33600000000 + i), i == 0 ? "humain" : "agent",
            "2025-03-01 10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50));
        ins.executer();
        // SQLite refuses new values on a statement that has run and not been reset, so this must
        // come before the next lier_tout.
        ins.reinitialiser();
    }
    cx.executer("COMMIT");
    // The clock is at 10 March and the rows above at 1 March: these messages put 33600000005 ahead
    // of the other conversations held by the agent.
    store->ajouter("33600000005", Auteur::client, "premier");
    store->ajouter("33600000005", Auteur::systeme, "dernière note");
    store->ajouter("33600000005", Auteur::automatique, "Nous sommes fermés");

    Json liste = store->conversations();
    // 301 rows for a limit of 300. The team's conversation has one of the oldest dates, yet it
    // must not be the one cut off.
    ASSERT_EQ(liste.size(), 300u);
    EXPECT_EQ(liste[0]["telephone"], "33600000000");
    EXPECT_EQ(liste[1]["telephone"], "33600000005");
    // Neither a note for the team nor the away message is what the list
    // previews: the customer's words are.
    EXPECT_EQ(liste[1]["dernier"], "premier");
    EXPECT_EQ(liste[1]["dernier_auteur"], "client");
    EXPECT_TRUE(liste[2]["dernier"].is_null());
    EXPECT_EQ(cles(liste[0]).back(), "dernier_nom");
    // Starts at 2 because the first entry is there for its state, not its date; from the second
    // on, dates may be equal but not rise.
    for (std::size_t i = 2; i < liste.size(); ++i)
        EXPECT_GE(liste[i - 1]["maj"].get<std::string>(), liste[i]["maj"].get<std::string>());
}

TEST_F(StoreTest, FiltresEtBoutique) {
    long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
    long long nord = store->creer_boutique("Nord");
    store->ajouter("1001", Auteur::client, "non lu");                      // agent, unread
    store->passer_a_humain("1002", "autre", "r", Urgence::normale, marc);  // team, Marc's
    store->passer_a_humain("1003", "autre", "r", Urgence::haute);          // team, nobody's
    store->maj_conversation("1003", {{"boutique_id", nord}});
    store->conversation("1004");  // agent, read

    struct Cas {
        std::string filtre;
        std::optional<long long> uid, boutique;
        std::set<std::string> attendu;
    };
    const std::set<std::string> toutes{"1001", "1002", "1003", "1004"};
    // An unknown filter, miennes without a member and shop 0 all fall back to the whole list.
    // Filter and shop add up: 1003 is the one conversation at Nord and it is with the team, so
    // agent with nord gives nothing.
    const Cas cas[] = {
        {"toutes", {}, {}, toutes},
        {"n'importe", {}, {}, toutes},
        {"equipe", {}, {}, {"1002", "1003"}},
        {"agent", {}, {}, {"1001", "1004"}},
        {"non_lues", {}, {}, {"1001"}},
        {"miennes", marc, {}, {"1002"}},
        {"miennes", {}, {}, toutes},
        {"toutes", {}, nord, {"1003"}},
        {"toutes", {}, 0, toutes},
        {"agent", {}, nord, {}},
    };
    for (const auto& c : cas) {
        auto res = telephones(store->conversations("", c.filtre, c.uid, c.boutique));
        // Compared as sets: the order of the list has its own test, and these cases are about
        // which conversations are in it.
        EXPECT_EQ(std::set<std::string>(res.begin(), res.end()), c.attendu) << c.filtre;
    }
}

TEST_F(StoreTest, Recherche) {
    store->conversation("1001");
    store->maj_conversation("1001", {{"prenom", "Dupont"}});
    store->ajouter("1002", Auteur::client, "Je suis M. DUPONT");
    store->conversation("1003");
    store->maj_conversation("1003", {{"prenom", "Élodie"}});
    // A system note is searched too: this text is the one thing that lets 50_% find 1004.
    store->ajouter("1004", Auteur::systeme, "remise de 50_%");
    store->ajouter("1004", Auteur::client, "bonjour");

    struct Cas {
        std::string recherche;
        std::set<std::string> attendu;
    };
    // A term is looked for in the number, the first name and the messages. 100 is part of all four
    // numbers, and o_j finds bonjour because the underscore stands for the n.
    const Cas cas[] = {
        {"dupont", {"1001", "1002"}},
        {"élodie", {"1003"}},  // case and accents forgiven beyond ASCII
        {"Élodie", {"1003"}},
        {"ELODIE", {"1003"}},
        {"100", {"1001", "1002", "1003", "1004"}},
        {"03", {"1003"}},
        {"50_%", {"1004"}},
        {"o_j", {"1004"}},  // typed wildcards keep their meaning
        {"'; DROP TABLE messages; --", {}},
    };
    for (const auto& c : cas) {
        auto res = telephones(store->conversations(c.recherche));
        EXPECT_EQ(std::set<std::string>(res.begin(), res.end()), c.attendu) << c.recherche;
    }
    // The quote in the last case is searched as plain text: the three messages stored above are
    // still there.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM messages"), 3);
}

TEST_F(StoreTest, PasserAHumainEtRendre) {
    long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
    long long lea = store->creer_utilisateur("lea", "Léa", "h", "employe");

    // Unknown number: created straight into the team's hands.
    store->passer_a_humain(TEL, "urgence", "écran cassé", Urgence::haute);
    Conversation rec = store->conversation(TEL);
    EXPECT_EQ(rec.etat, EtatConversation::humain);
    EXPECT_EQ(rec.motif, "urgence");
    EXPECT_EQ(rec.resume, "écran cassé");
    EXPECT_EQ(rec.urgence, Urgence::haute);
    // No member was given, so the conversation is with the team but belongs to nobody yet.
    EXPECT_EQ(rec.attribue_a, std::nullopt);

    store->passer_a_humain(TEL, "reprise_console", "Reprise manuelle depuis la console.",
                           Urgence::normale, marc);
    // A second takeover does not fail: the last member to take the conversation gets it, here Léa
    // after Marc.
    store->passer_a_humain(TEL, "reprise_console", "Reprise manuelle depuis la console.",
                           Urgence::normale, lea);
    // An agent's hand-off on a taken conversation keeps the assignment.
    store->passer_a_humain(TEL, "remboursement", "rembourser", Urgence::normale);
    rec = store->conversation(TEL);
    EXPECT_EQ(rec.attribue_nom, "Léa");
    EXPECT_EQ(rec.motif, "remboursement");

    // Marc gives back a conversation held by Léa: the store does not require the member to be the
    // assignee, and journals the one who acted.
    store->rendre_a_agent(TEL, marc);
    rec = store->conversation(TEL);
    EXPECT_EQ(rec.etat, EtatConversation::agent);
    EXPECT_EQ(rec.motif, std::nullopt);
    EXPECT_EQ(rec.resume, std::nullopt);
    EXPECT_EQ(rec.urgence, std::nullopt);
    EXPECT_EQ(rec.attribue_a, std::nullopt);
    EXPECT_EQ(rec.attribue_nom, std::nullopt);

    // The two calls that named a member are journaled as reprise, the two without as transfert.
    // The ids 1 and 2 are Marc and Léa, the first members of a new database.
    EXPECT_EQ(sql("SELECT type, motif, utilisateur_id FROM evenements ORDER BY id"),
              Json::parse(R"([
                  {"type":"transfert","motif":"urgence","utilisateur_id":null},
                  {"type":"reprise","motif":"reprise_console","utilisateur_id":1},
                  {"type":"reprise","motif":"reprise_console","utilisateur_id":2},
                  {"type":"transfert","motif":"remboursement","utilisateur_id":null},
                  {"type":"rendu","motif":null,"utilisateur_id":1}])"));

    // Giving back a conversation the agent already has still journals it.
    store->rendre_a_agent("1002");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM evenements WHERE type = 'rendu'"), 2);
}

TEST_F(StoreTest, PassageEtRetourEntiersOuRien) {
    store->ajouter(TEL, Auteur::client, "bonjour");
    // Blocks the journal alone. Whatever the order of the writes inside the store, a refused event
    // has to undo the change of state.
    executer(
        "CREATE TRIGGER sans_evenement BEFORE INSERT ON evenements "
        "BEGIN SELECT RAISE(ABORT, 'evenement'); END");
    // The event refused, the state does not change either.
    EXPECT_THROW(store->passer_a_humain(TEL, "urgence", "écran", Urgence::haute), ErreurBase);
    EXPECT_EQ(store->conversation(TEL).etat, EtatConversation::agent);
    EXPECT_EQ(store->conversation(TEL).motif, std::nullopt);

    // Lifted for one call, because the return can be tested on a conversation that really is with
    // the team.
    executer("DROP TRIGGER sans_evenement");
    store->passer_a_humain(TEL, "urgence", "écran", Urgence::haute);
    executer(
        "CREATE TRIGGER sans_evenement BEFORE INSERT ON evenements "
        "BEGIN SELECT RAISE(ABORT, 'evenement'); END");
    EXPECT_THROW(store->rendre_a_agent(TEL), ErreurBase);
    EXPECT_EQ(store->conversation(TEL).etat, EtatConversation::humain);
    // The reason is checked beside the state, since giving a conversation back clears it: an undo
    // in part would leave it null.
    EXPECT_EQ(store->conversation(TEL).motif, "urgence");
}

// A change and the system note that tells of it commit together.
TEST_F(StoreTest, ChangementEtSaNoteEntiersOuRien) {
    const long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    auto notes = [&] { return nombre("SELECT COUNT(*) FROM messages WHERE auteur = 'systeme'"); };
    // Puts state and assignee in one string, for example humain/1 or agent/null, so that a single
    // comparison covers both.
    auto etat = [&] {
        Conversation c = store->conversation(TEL);
        return std::string(en_texte(c.etat)) + "/" +
               (c.attribue_a ? std::to_string(*c.attribue_a) : "null");
    };
    struct Cas {
        const char* nom;
        std::function<void()> ecrire;
        std::string avant, apres;  // etat/attribue_a
    };
    // The cases form a chain: each starts from the state the one before left, as avant and apres
    // show. Moving or removing one breaks those that follow.
    const Cas cas[] = {
        {"reprise",
         [&] { store->passer_a_humain(TEL, "autre", "r", Urgence::normale, uid, "Repris."); },
         "agent/null", "humain/" + std::to_string(uid)},
        {"attribution", [&] { store->attribuer(TEL, std::nullopt, "Attribuée à personne."); },
         "humain/" + std::to_string(uid), "humain/null"},
        {"retour", [&] { store->rendre_a_agent(TEL, uid, "Rendue."); }, "humain/null",
         "agent/null"},
        {"transfert",
         [&] { store->passer_a_humain(TEL, "autre", "r", Urgence::normale, {}, "Confiée."); },
         "agent/null", "humain/null"},
    };
    store->ajouter(TEL, Auteur::client, "bonjour");
    for (const auto& c : cas) {
        // Refuses system messages and no others, so the note is what fails, not the change it goes
        // with.
        executer(
            "CREATE TRIGGER sans_note BEFORE INSERT ON messages WHEN NEW.auteur = 'systeme' "
            "BEGIN SELECT RAISE(ABORT, 'note'); END");
        const long long evenements = nombre("SELECT COUNT(*) FROM evenements");
        EXPECT_THROW(c.ecrire(), ErreurBase) << c.nom;
        EXPECT_EQ(etat(), c.avant) << c.nom << ": the note refused, the change is not made";
        EXPECT_EQ(nombre("SELECT COUNT(*) FROM evenements"), evenements) << c.nom;

        executer("DROP TRIGGER sans_note");
        const long long avant = notes();
        // The same call again with the trigger gone: it must succeed, which also shows that the
        // failed attempt left no lock behind.
        c.ecrire();
        EXPECT_EQ(etat(), c.apres) << c.nom;
        EXPECT_EQ(notes(), avant + 1) << c.nom;
    }
}

}  // namespace
// What the console is told: after each commit, each message stored and the
// conversation touched, the waits for a person flagged; nothing for a write
// rolled back.
TEST_F(StoreTest, ChangementsPubliesApresChaqueEcriture) {
    std::vector<std::string> recus;
    long long envoi = 0;
    auto suivi = store->suivre_changements([&](const std::vector<Changement>& lot) {
        std::string texte;
        // One entry reads number/message id/author, then /attend if the customer waits for the
        // team. Id 0 and no author mean that the conversation itself changed, so a waiting one
        // gives TEL/0//attend.
        for (const auto& c : lot)
            texte += c.telephone + "/" + std::to_string(c.message_id) + "/" +
                     (c.auteur ? std::string(en_texte(*c.auteur)) : "") +
                     (c.attend_equipe ? "/attend" : "") + " ";
        // One string per call, however many changes it carries, so that the number of calls can be
        // checked as well as their content.
        recus.push_back(texte);
    });
    struct Cas {
        const char* quoi;
        std::function<void()> ecrire;
        std::string attendu;  // "#" stands for the last message id
    };
    // The order matters: the conversation passes from agent to team on the way, and the cases
    // about Meta reuse the id that the stored send puts in envoi.
    const std::vector<Cas> cas = {
        {"a customer writes", [&] { store->recevoir(TEL, "Bonjour", true, "Awa"); },
         TEL + "/#/client " + TEL + "/0/ "},
        {"the agent hands over, with a note",
         [&] { store->passer_a_humain(TEL, "autre", "r", Urgence::normale, {}, "Transféré."); },
         TEL + "/#/systeme " + TEL + "/0//attend " + TEL + "/0/ "},
        {"the customer writes to the team", [&] { store->recevoir(TEL, "Alors ?", true, ""); },
         TEL + "/#/client/attend " + TEL + "/0/ "},
        {"read", [&] { store->marquer_lu(TEL); }, TEL + "/0/ "},
        {"read again: nothing changed", [&] { store->marquer_lu(TEL); }, ""},
        {"a member takes over",
         [&] { store->passer_a_humain(TEL, "reprise_console", "", Urgence::normale, 1); },
         TEL + "/0/ "},
        {"a field",
         [&] {
             store->maj_conversation(TEL, {{"prenom", "Awa"}});
         },
         TEL + "/0/ "},
        {"an unknown number",
         [&] {
             store->maj_conversation("999", {{"prenom", "X"}});
         },
         ""},
        // Delivery states change the conversation's bubbles, not its messages.
        {"a send stored",
         [&] { envoi = store->ajouter_a_envoyer(TEL, Auteur::technicien, "Prêt", 1); },
         TEL + "/#/technicien " + TEL + "/0/ "},
        {"Meta accepts it", [&] { store->envoi_accepte(envoi, "wamid.1"); }, TEL + "/0/ "},
        {"a status",
         [&] {
             // No message comes with this delivery, just a status, which is matched to the send
             // through the id Meta gave it.
             store->recevoir({}, {{"wamid.1", "distribue", ""}});
         },
         TEL + "/0/ "},
        {"a late status: nothing moves",
         [&] {
             // distribue is already recorded and envoye comes before it, so the state does not go
             // back and nobody is told.
             store->recevoir({}, {{"wamid.1", "envoye", ""}});
         },
         ""},
        {"an unknown id",
         [&] {
             store->recevoir({}, {{"wamid.x", "lu", ""}});
         },
         ""},
        {"a failure", [&] { store->envoi_echoue(envoi, "refus"); }, TEL + "/0/ "},
    };
    // Must come before the cases run: they name member 1, which is the id given to the first
    // member of a new database.
    store->creer_utilisateur("marc", "Marc", "h", "employe");
    for (const auto& c : cas) {
        recus.clear();
        c.ecrire();
        std::string attendu = c.attendu;
        // Read after the write, because the id that # stands for is the one the write has just
        // created. Where the expected text has no #, it goes unused.
        const std::string id = std::to_string(nombre("SELECT MAX(id) FROM messages"));
        for (auto p = attendu.find('#'); p != std::string::npos; p = attendu.find('#'))
            attendu.replace(p, 1, id);
        EXPECT_EQ(recus.empty() ? "" : recus.front(), attendu) << c.quoi;
        // A write that touches several things must tell of them in one call after its commit, not
        // in one call per change.
        EXPECT_LE(recus.size(), 1u) << c.quoi;
    }

    // A refused delivery tells nothing; the next one does.
    executer(
        "CREATE TRIGGER sans_msg BEFORE INSERT ON messages WHEN NEW.texte = 'refusé' "
        "BEGIN SELECT RAISE(ABORT, 'message'); END");
    // The customer 222 must not appear in the next call either: changes gathered before the
    // refusal have to be dropped with it, not kept for later.
    recus.clear();
    EXPECT_THROW(store->recevoir(recu("222", "refusé")), ErreurBase);
    store->recevoir(recu("333", "oui"));
    ASSERT_EQ(recus.size(), 1u);
    EXPECT_EQ(recus[0].find("222"), std::string::npos) << recus[0];
    EXPECT_NE(recus[0].find("333/"), std::string::npos) << recus[0];

    // Dropping the handle ends the subscription: the write below is stored and nobody is called.
    suivi.reset();
    recus.clear();
    store->ajouter(TEL, Auteur::agent, "x");
    EXPECT_TRUE(recus.empty());
}

// Since when a customer waits for a person: the hand-off until the team
// answers, then the customer's first message after that answer.
// Meta may report on a send before its answer to the send is committed: the
// status waits for the id instead of being lost.
TEST_F(StoreTest, StatutArriveAvantLIdDeMeta) {
    struct Cas {
        const char* quoi;
        std::vector<Store::StatutEnvoi> avant;
        Store::Envoi attendu;  // message_id and auteur filled below
    };
    const std::vector<Cas> cas = {
        {"a failure", {{"wamid.1", "echec", "refusé"}}, {0, "echec", "refusé", Auteur::technicien}},
        {"delivered then read",
         {{"wamid.2", "distribue", ""}, {"wamid.2", "lu", ""}},
         {0, "lu", "", Auteur::technicien}},
        {"read then a late delivered",
         {{"wamid.3", "lu", ""}, {"wamid.3", "distribue", ""}},
         {0, "lu", "", Auteur::technicien}},
    };
    const long long marc = store->creer_utilisateur("marc", "Marc", "h", "employe");
    for (const auto& c : cas) {
        // The statuses of a case share one id, so the first is enough to know which id the send
        // will receive.
        const std::string meta_id = c.avant.front().meta_id;
        const long long id = store->ajouter_a_envoyer(TEL, Auteur::technicien, c.quoi, marc);
        // The send exists but has no Meta id yet, so these statuses match nothing and are put
        // aside under their id.
        store->recevoir({}, c.avant);
        // Giving the send its id also applies what was waiting for it. States advance and do not
        // go back: lu followed by distribue stays lu.
        store->envoi_accepte(id, meta_id);
        Store::Envoi attendu = c.attendu;
        attendu.message_id = id;
        attendu.auteur = Auteur::technicien;
        EXPECT_EQ(store->envois(TEL).back(), attendu) << c.quoi;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM statuts_en_attente"), 0) << "claimed, then forgotten";

    // Statuses no send ever claims (another program on the number) go after a day.
    store->recevoir({}, {{"wamid.autre", "lu", ""}});
    // One second past the time such statuses are kept. The clock alone removes nothing: the
    // cleaning happens when the next delivery comes in.
    t += Store::GARDE_STATUTS_EN_ATTENTE + 1s;
    store->recevoir({}, {{"wamid.encore", "lu", ""}});
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM statuts_en_attente WHERE meta_id = 'wamid.autre'"), 0);
    // The status that has just arrived stays, so the cleaning goes by age and does not empty the
    // table.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM statuts_en_attente"), 1);
}

TEST_F(StoreTest, AttentesDesConversationsAvecLEquipe) {
    const long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    const long long conv = store->conversation(TEL).id;
    // Conversations where nobody waits are absent from the map, so absence is given a word that
    // the checks can compare.
    auto attente = [&]() -> std::string {
        auto a = store->attentes();
        return a.count(conv) ? a.at(conv) : "aucune";
    };
    ajouter_le(le(2025, 3, 10, 9, 0), TEL, Auteur::client, "Bonjour");
    EXPECT_EQ(attente(), "aucune") << "with the agent";
    t = le(2025, 3, 10, 9, 1);
    store->passer_a_humain(TEL, "autre", "r", Urgence::normale);
    // The wait starts at the hand-off, 09:01, and not at the message of 09:00, which was addressed
    // to the agent.
    EXPECT_EQ(attente(), "2025-03-10 09:01:00");
    ajouter_le(le(2025, 3, 10, 9, 20), TEL, Auteur::technicien, "Je regarde", uid);
    EXPECT_EQ(attente(), "aucune") << "answered";
    ajouter_le(le(2025, 3, 10, 9, 30), TEL, Auteur::client, "Merci");
    ajouter_le(le(2025, 3, 10, 9, 40), TEL, Auteur::client, "Et le prix ?");
    // The message of 09:30 opens a new wait after the team's answer; the one of 09:40 finds it
    // open and does not move it.
    EXPECT_EQ(attente(), "2025-03-10 09:30:00");
    t = le(2025, 3, 10, 9, 50);
    store->rendre_a_agent(TEL, uid);
    EXPECT_EQ(attente(), "aucune") << "back with the agent";

    // Taken over from the console with nobody waiting: nobody waits until the customer writes.
    t = le(2025, 3, 10, 10, 0);
    store->passer_a_humain(TEL, "reprise_console", "r", Urgence::normale, uid);
    EXPECT_EQ(attente(), "aucune") << "a takeover alone";
    ajouter_le(le(2025, 3, 10, 10, 5), TEL, Auteur::client, "Vous êtes là ?");
    EXPECT_EQ(attente(), "2025-03-10 10:05:00");
}

// What the list keeps per conversation gives what a walk through the
// messages finds, whatever writes them: the store, or another program that
// deletes or moves messages and changes conversations.
TEST_F(StoreTest, AttentesGardeesCommeLaMarcheDansLesMessages) {
    const long long uid = store->creer_utilisateur("marc", "Marc", "h", "employe");
    // A fixed seed replays the same 300 steps, so the step number in a failure message is enough
    // to find it again.
    std::mt19937 alea(36);
    // Six numbers for 300 steps, so that the same conversations keep being handed over, answered
    // and given back.
    auto tel = [&] { return "3360000000" + std::to_string(alea() % 6); };
    // The customer is there twice, for two messages in five: without enough of them few
    // conversations would be left waiting.
    const Auteur auteurs[] = {Auteur::client, Auteur::client, Auteur::technicien, Auteur::agent,
                              Auteur::systeme};
    int en_attente = 0;  // steps that left a customer waiting
    // The expected map is worked out again from the messages on a separate connection. An ASSERT
    // in a lambda leaves just the lambda, so after a mismatch the later steps still run and may
    // fail in turn.
    auto verifier = [&](const std::string& apres) {
        Connexion cx(chemin());
        const auto attendu = reference::attentes(cx);
        ASSERT_EQ(store->attentes(), attendu) << "after " << apres;
        en_attente += !attendu.empty();
    };
    for (int i = 0; i < 300; ++i) {
        t += std::chrono::minutes(alea() % 3);  // equal times too
        const std::string numero = tel();
        // Values 0 to 5 have a case of their own and 6 to 9 add a message, so four steps in ten
        // feed the conversations that the others disturb.
        switch (alea() % 10) {
            case 0:
                store->passer_a_humain(numero, "autre", "r", Urgence::normale);
                break;
            case 1:
                store->passer_a_humain(numero, "autre", "r", Urgence::normale, uid);
                break;
            case 2:
                store->rendre_a_agent(numero, uid);
                break;
            case 3:
                // Written straight to the database, past the store: what is kept has to follow
                // even so. With no message left, MAX gives null and nothing is deleted.
                executer("DELETE FROM messages WHERE id = (SELECT MAX(id) FROM messages)");
                break;
            case 4:
                // Turning an old message into a customer's can start a wait earlier or open one,
                // so looking at the latest message is not enough. The id may match no row; the
                // step then changes nothing.
                executer("UPDATE messages SET auteur = 'client' WHERE id = " +
                         std::to_string(1 + alea() % (i + 1)));
                break;
            case 5:
                // Moving a message concerns two conversations at once: the one it leaves and the
                // one it joins both need their wait worked out again.
                executer("UPDATE messages SET conversation_id = " + std::to_string(1 + alea() % 6) +
                         " WHERE id = " + std::to_string(1 + alea() % (i + 1)));
                break;
            default: {
                const Auteur auteur = auteurs[alea() % 5];
                // The member is given for a technician's message alone; the other authors have
                // none.
                store->ajouter(numero, auteur, "x",
                               auteur == Auteur::technicien ? std::optional(uid) : std::nullopt);
            }
        }
        verifier(std::to_string(i) + " steps");
    }
    // A database made before the table: filled from its messages at opening.
    store.reset();
    executer("DROP TABLE attentes_equipe");
    store = ouvrir();
    verifier("the table made again");
    // Guards the test itself: if hardly a step left someone waiting, comparing empty maps would
    // pass without proving much. More than 100 of the 301 checks must have had a wait.
    EXPECT_GT(en_attente, 100) << "the steps seldom left anyone waiting";
}

}  // namespace velk::store
