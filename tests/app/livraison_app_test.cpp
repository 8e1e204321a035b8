// WhatsApp as Meta runs it, over HTTP against the fakes: delivery states
// from status notifications, failures with their reason and their retry,
// team sends that neither hang the page nor give up on a 5xx, the 24-hour
// window, approved templates, read receipts and the typing indicator.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

// The fixture stores this value as meta_secret and the tests hand the same one to the fake's
// notifier, so the webhook and the sender of notifications agree. Change both sides together
// through this constant.
constexpr const char* SECRET = "secret-de-l-app";
// Used on both sides: it forms the path of the sends and it names the number a notification is
// for. A status carrying another number, such as "999" below, must leave our messages alone.
constexpr const char* PHONE_ID = "109876543210";
constexpr const char* TEL = "2250708123456";
// Has no API version in front: graph.suite takes it as it stands, while a recorded request's path
// reads "/v23.0" followed by it.
const std::string ENVOIS = std::string("/") + PHONE_ID + "/messages";

class Livraison : public test::AppConnectee {
  protected:
    Livraison() : AppConnectee({.heure = temps::maintenant_local()}) {
        store().set_param("meta_secret", SECRET);
        store().set_param("meta_phone_id", PHONE_ID);
        store().set_param("meta_jeton", "jeton-graph");
        // Two pauses make at most three tries of a send; at zero length the retries cost the tests
        // no time.
        pipeline().regler_pauses_envoi({0ms, 0ms});
    }

    // To be called before checking what background work did or did not do; otherwise a count could
    // be read too early. When a test holds back an answer, it must release it first.
    void attendre() { pipeline().attendre_arriere_plan(); }

    // Sets the channel straight in the store, with no customer message, so the 24-hour window of
    // such a conversation has never been opened. Tests that need it open use client_ecrit instead.
    void conversation_whatsapp(const std::string& tel = TEL) {
        store().conversation(tel);
        store().maj_conversation(tel, {{"canal", "whatsapp"}});
    }
    // A customer's WhatsApp message through the webhook.
    void client_ecrit(const std::string& wamid, const std::string& texte) {
        // An ASSERT leaves only this helper, not the test that called it, and compiles only in a
        // function returning void.
        ASSERT_EQ(fakes::FauxGraph::notifier(
                      app->port(), SECRET,
                      fakes::FauxGraph::notification_message(PHONE_ID, TEL, wamid, texte)),
                  200);
        // The webhook's answer does not mean the turn it started is over, so the helper returns
        // once that work is done.
        attendre();
    }
    // Returns the HTTP status of the webhook, which tells only that the notification was accepted:
    // a status about an unknown message also gets 200. Callers check the effect through envoi().
    int statut(const std::string& id, const std::string& s, long long code = 0,
               const std::string& titre = "") {
        return fakes::FauxGraph::notifier(
            app->port(), SECRET,
            fakes::FauxGraph::notification_statut(PHONE_ID, id, s, code, titre));
    }
    // The redirect shows that the console took the message, not that Meta did: it also comes while
    // the send is still under way. Tests with retries call attendre() before looking at the
    // outcome.
    void repondre(const std::string& texte) {
        auto r = nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", texte}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302);
    }
    Json api() { return Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body); }
    // The delivery view of the message with `texte`, as the page's script reads it.
    Json envoi(const std::string& texte) {
        // Kept in a named variable because the loop takes a reference inside it: before C++23,
        // looping over api()["messages"] directly would leave that reference pointing into a
        // destroyed temporary.
        const Json reponse = api();
        // The first match wins, so a test must give its messages different texts.
        for (const auto& m : reponse["messages"])
            if (m["texte"] == texte) return m["envoi"];
        // Marks the test as failed without stopping it, since an ASSERT cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << "no message " << texte;
        return nullptr;
    }
    long long id_de(const std::string& texte) {
        const Json reponse = api();
        for (const auto& m : reponse["messages"])
            if (m["texte"] == texte) return m["id"];
        // 0 stands for "no such message"; unlike envoi(), no failure is recorded here.
        return 0;
    }
    Json conv_liste() {
        // The parsed list is itself the range of the loop, so it lives until the loop ends and
        // needs no variable.
        for (const auto& c : Json::parse(nav->get("/api/conversations")->body))
            if (c["telephone"] == TEL) return c;
        return nullptr;
    }
};

}  // namespace

// ---- delivery states ----

TEST_F(Livraison, StatutsFontAvancerLesCochesSansJamaisReculer) {
    conversation_whatsapp();
    repondre("Votre écran est prêt.");
    Json e = envoi("Votre écran est prêt.");
    EXPECT_EQ(e["etat"], "envoye") << "accepted by Meta: one tick";
    EXPECT_EQ(e["coches"], "✓");

    // The state expected after the notification, not the one it names: once read, "delivered",
    // "sent" and even "failed" all leave "lu".
    struct Pas {
        const char* statut;
        const char* etat;
        const char* coches;
    };
    // In order, then late or repeated ones: a state only moves forward.
    for (const auto& p : std::vector<Pas>{{"delivered", "distribue", "✓✓"},
                                          {"delivered", "distribue", "✓✓"},
                                          {"read", "lu", "✓✓"},
                                          {"delivered", "lu", "✓✓"},
                                          {"sent", "lu", "✓✓"},
                                          {"failed", "lu", "✓✓"}}) {
        // The code and title go with each status, but only "failed" gives them a meaning. As the
        // only send of this test, the reply has the id ending in 0001.
        ASSERT_EQ(statut("wamid.FAUX0001", p.statut, 131026, "Message undeliverable"), 200);
        e = envoi("Votre écran est prêt.");
        EXPECT_EQ(e["etat"], p.etat) << p.statut;
        EXPECT_EQ(e["coches"], p.coches) << p.statut;
    }
    // Delivered and read messages show the same two ticks, so this flag and the state are what
    // tell them apart.
    EXPECT_TRUE(e["lu"]);
    // The endpoint carries the states of messages already shown.
    Json etats = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages?apres=" +
                                      std::to_string(id_de("Votre écran est prêt.")))
                                 ->body)["envois"];
    // The request gives the message's own id as `apres`, so there is nothing newer to return, yet
    // its state is still listed.
    ASSERT_EQ(etats.size(), 1u);
    EXPECT_EQ(etats[0]["etat"], "lu");
}

TEST_F(Livraison, StatutSeulOuInconnuNeCreeRienEtNeLanceAucunTour) {
    // With a key the agent could call the model, which gives meaning to the check below that it
    // was not called.
    app->app().agent()->definir_cle("cle-test");
    conversation_whatsapp();
    repondre("Bonjour");
    // One row with three counts, taken after the reply, so a conversation, message or event added
    // by a status would make the later comparison differ.
    const Json avant =
        sql("SELECT (SELECT COUNT(*) FROM conversations), "
            "(SELECT COUNT(*) FROM messages), (SELECT COUNT(*) FROM evenements)");
    for (const char* s : {"sent", "delivered", "read", "failed"})
        EXPECT_EQ(statut("wamid.INCONNU", s, 131047, "Re-engagement message"), 200) << s;
    attendre();
    EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM conversations), "
                  "(SELECT COUNT(*) FROM messages), (SELECT COUNT(*) FROM evenements)"),
              avant);
    EXPECT_TRUE(modele.requetes().empty()) << "a status never starts a turn";
    EXPECT_EQ(envoi("Bonjour")["etat"], "envoye");
    // Another number's statuses are not ours.
    EXPECT_EQ(fakes::FauxGraph::notifier(
                  app->port(), SECRET,
                  fakes::FauxGraph::notification_statut("999", "wamid.FAUX0001", "read")),
              200);
    // The id was that of our own message and the status "read", so only the foreign phone number
    // kept the state from becoming "lu".
    EXPECT_EQ(envoi("Bonjour")["etat"], "envoye");
}

// A send under way when the program stopped, Meta's answer never read: Meta
// may have taken it, so the team sees it as uncertain, never as "not
// delivered", and nothing sends it again but the team.
TEST_F(Livraison, EnvoiInterrompuParUnArretIncertainRenvoyeParLEquipeSeulement) {
    conversation_whatsapp();
    // Written straight to the store as a message still to be sent. Nothing goes through the
    // console, so no request leaves for the fake.
    const long long id =
        store().ajouter_a_envoyer(TEL, Auteur::technicien, "Votre devis", std::nullopt);
    // What the start after the stop does with a send left under way.
    ASSERT_EQ(store().interrompre_envois("le programme s'est arrêté avant la réponse de Meta"), 1);
    attendre();
    EXPECT_TRUE(graph.envois().empty()) << "not sent again on its own";

    Json e = envoi("Votre devis");
    EXPECT_EQ(e["libelle"], "Envoi incertain");
    EXPECT_TRUE(e["incertain"]);
    EXPECT_FALSE(e["echec"]) << "maybe delivered: never called not delivered";
    EXPECT_TRUE(e["reessayer"]);
    const std::string page = nav->get(std::string("/c/") + TEL)->body;
    // The reason given to interrompre_envois is shown to the team as it was, with its apostrophe
    // escaped for HTML.
    EXPECT_NE(page.find("Envoi incertain : le programme s&apos;est arrêté"), std::string::npos);
    EXPECT_EQ(page.find("Non distribué : le programme"), std::string::npos);

    ASSERT_EQ(nav->post(std::string("/c/") + TEL + "/reessayer/" + std::to_string(id))->status,
              302);
    // Exactly one request in the whole test: the one the team asked for.
    EXPECT_EQ(graph.envois().size(), 1u);
    e = envoi("Votre devis");
    EXPECT_EQ(e["etat"], "envoye");
    EXPECT_FALSE(e["incertain"]) << "a new send clears the doubt";
}

TEST_F(Livraison, EchecSignaleParMetaAvecSaRaisonPuisReessai) {
    conversation_whatsapp();
    repondre("Premier");
    repondre("Second");
    // Ids follow the order of the two replies: 0001 is "Premier", 0002 is "Second".
    ASSERT_EQ(statut("wamid.FAUX0001", "failed", 131047, "Re-engagement message"), 200);
    ASSERT_EQ(statut("wamid.FAUX0002", "failed", 131999, "Something went wrong"), 200);

    Json e = envoi("Premier");
    EXPECT_EQ(e["etat"], "echec");
    EXPECT_EQ(e["raison"],
              "plus de 24 h depuis le dernier message du client : WhatsApp exige un modèle de "
              "message approuvé (code 131047)")
        << "a known code in plain French";
    EXPECT_TRUE(e["reessayer"]);
    // The title in the notification was "Something went wrong"; the reason shown is the details
    // text instead, followed by the code.
    EXPECT_EQ(envoi("Second")["raison"], "Détails de Meta (code 131999)")
        << "Meta's own details for a code we do not know";
    EXPECT_EQ(conv_liste()["echec_envoi"], true) << "noticed from the list";
    std::string page = nav->get(std::string("/c/") + TEL)->body;
    EXPECT_NE(page.find("Non distribué : Détails de Meta (code 131999)"), std::string::npos);
    EXPECT_NE(page.find("/reessayer/" + std::to_string(id_de("Second"))), std::string::npos);

    // Sent again as it was, as the same message.
    const auto nb_messages = api()["messages"].size();
    auto r = nav->post(std::string("/c/") + TEL + "/reessayer/" + std::to_string(id_de("Second")));
    ASSERT_EQ(r->status, 302);
    auto envois = graph.envois();
    // Index 0 is "Premier", 1 is "Second" and 2 the retry, whose body must equal that of 1.
    ASSERT_EQ(envois.size(), 3u);
    EXPECT_EQ(envois[2].corps, envois[1].corps);
    EXPECT_EQ(envoi("Second")["etat"], "envoye");
    EXPECT_EQ(api()["messages"].size(), nb_messages);
    // "Premier" is still failed at this point: the mark in the list follows the latest send, not
    // the whole conversation.
    EXPECT_EQ(conv_liste()["echec_envoi"], false) << "the latest send went through";
    // Only a failed message is sent again.
    EXPECT_EQ(nav->post(std::string("/c/") + TEL + "/reessayer/" + std::to_string(id_de("Second")))
                  ->status,
              400);
    EXPECT_EQ(graph.envois().size(), 3u);
}

// ---- team sends ----

TEST_F(Livraison, EnvoiDeLEquipeStockeAussitotSansAttendreMeta) {
    conversation_whatsapp();
    // Must come before the reply, or the fake could answer at once and the state "en_cours" would
    // never be seen.
    graph.retenir();  // Meta hangs
    repondre("Nous arrivons.");
    // Waits until the request has reached the fake, so the state read next is that of a send
    // really under way.
    ASSERT_TRUE(graph.attendre_retenus(1));
    // The page came back while Meta still holds the send.
    Json e = envoi("Nous arrivons.");
    EXPECT_EQ(e["etat"], "en_cours");
    EXPECT_EQ(e["libelle"], "Envoi en cours…");
    // Released before attendre(), which waits for this very send.
    graph.liberer();
    attendre();
    EXPECT_EQ(envoi("Nous arrivons.")["etat"], "envoye");
}

TEST_F(Livraison, EnvoiReessayeSur5xxJamaisSur4xx) {
    conversation_whatsapp();
    const fakes::Reponse indisponible{503,
                                      R"({"error":{"message":"Service unavailable","code":2}})"};
    // This body is not JSON, so the reason shown has to be built from the HTTP status: "erreur
    // HTTP 502 Bad Gateway (code 502)".
    const fakes::Reponse passerelle{502, "<html>Bad Gateway</html>", "text/html"};
    const fakes::Reponse refus{400, R"({"error":{"message":"Invalid parameter","code":100}})"};
    // `reponses` are the answers the fake gives in order; once they run out it accepts. Two
    // failures thus give 3 tries and "envoye", three give 3 tries and "echec" with the reason of
    // the last answer (502, not 503), and a single 400 ends after 1 try.
    struct Cas {
        std::string texte;
        std::vector<fakes::Reponse> reponses;
        std::size_t essais;
        const char* etat;
        const char* raison;
    };
    for (auto& c : std::vector<Cas>{
             {"Après deux pannes", {indisponible, passerelle}, 3, "envoye", ""},
             {"Toujours en panne",
              {indisponible, indisponible, passerelle},
              3,
              "echec",
              "erreur HTTP 502 Bad Gateway (code 502)"},
             {"Refusé",
              {refus},
              1,
              "echec",
              "Meta refuse un paramètre de la demande : vérifiez les réglages WhatsApp "
              "(identifiant du numéro, jeton) puis réessayez (code 100)"}}) {
        // The fake keeps the sends of earlier cases, so only the difference counts for this one.
        const auto avant = graph.envois().size();
        graph.suite("POST", ENVOIS, c.reponses);
        repondre(c.texte);
        attendre();
        EXPECT_EQ(graph.envois().size() - avant, c.essais) << c.texte;
        EXPECT_EQ(envoi(c.texte)["etat"], c.etat) << c.texte;
        EXPECT_EQ(envoi(c.texte)["raison"], c.raison) << c.texte;
    }
    EXPECT_EQ(sql("SELECT texte FROM messages WHERE auteur = 'systeme'").size(), 0u)
        << "a failure shows once, on its message";
}

// ---- the 24-hour window ----

TEST_F(Livraison, FenetreDe24hCompteeDepuisLeDernierMessageDuClient) {
    client_ecrit("wamid.c1", "Bonjour");
    // Offsets are taken from the date stored with the message, not from the test's clock, so the
    // cases on the edge of 24 h are exact to the second.
    const Instant ecrit = *temps::lire(store().messages(TEL)[0]["cree"].get<std::string>());
    // `apres` is the time since the customer's message: at 20 h 48 there remain 24 h − 20 h 48 = 3
    // h 12. The limit itself is outside: at exactly 24 h the window is closed.
    struct Cas {
        std::chrono::seconds apres;
        bool ouverte;
        const char* libelle;
    };
    for (const auto& c :
         std::vector<Cas>{{20h + 48min, true, "Réponse libre possible encore 3 h 12"},
                          {24h - 1min, true, "Réponse libre possible encore 1 min"},
                          {24h, false, "Fenêtre de 24 h fermée"},
                          {24h + 1s, false, "Fenêtre de 24 h fermée"}}) {
        // Moves the program's clock instead of waiting; the message keeps its date and only its
        // age changes.
        maintenant = (ecrit + c.apres).time_since_epoch().count();
        Json f = api()["conv"]["fenetre"];
        EXPECT_EQ(f["ouverte"], c.ouverte) << c.libelle;
        EXPECT_EQ(f["libelle"], c.libelle);
        // Closed, the reply box says so and offers the templates instead.
        std::string page = nav->get(std::string("/c/") + TEL)->body;
        // Not finding the text with `hidden` means the notice is visible, which is expected only
        // when the window is closed. The next check is its mirror image for the reply form.
        EXPECT_EQ(page.find(R"(id="fenetre-fermee" hidden)") == std::string::npos, !c.ouverte);
        EXPECT_EQ(page.find(R"(id="form-repondre" enctype="multipart/form-data" hidden)") ==
                      std::string::npos,
                  c.ouverte);
    }
    // A simulator conversation has no window.
    store().conversation("33600000001");
    EXPECT_TRUE(
        Json::parse(nav->get("/api/c/33600000001/messages")->body)["conv"]["fenetre"].is_null());
}

// ---- templates ----

TEST_F(Livraison, ModelesLusPuisEnvoyesAvecLeursParametres) {
    // The account id becomes part of the path the templates are read from, so it is set before the
    // request.
    store().set_param("meta_waba", "777");
    auto r = nav->post("/reglages/whatsapp/modeles");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(nav->session()["_flashes"].back()[1], "2 modèles lus, dont 1 approuvé.");
    auto lecture = graph.derniere();
    EXPECT_EQ(lecture.chemin, "/v23.0/777/message_templates");
    EXPECT_EQ(lecture.entete("Authorization"), "Bearer jeton-graph");
    std::string reglages = nav->get("/reglages?onglet=whatsapp")->body;
    // The settings list both templates with their state, the refused one included; the
    // conversation page further down offers only the approved one.
    for (const char* t : {"relance_reparation", "Approuvé", "promo_ete", "Refusé",
                          "Bonjour {{1}}, votre appareil {{2}} est prêt."})
        EXPECT_NE(reglages.find(t), std::string::npos) << t;

    // The window is closed: the console offers the approved one, first name filled.
    conversation_whatsapp();
    store().maj_conversation(TEL, {{"prenom", "Aminata"}});
    std::string page = nav->get(std::string("/c/") + TEL)->body;
    EXPECT_NE(page.find(R"(name="p1" value="Aminata")"), std::string::npos);
    EXPECT_EQ(page.find("promo_ete"), std::string::npos) << "a rejected template is not offered";

    const std::string chemin = std::string("/c/") + TEL + "/modele";
    // The body has {{1}} and {{2}} but only p1 is given. Neither this request nor the next, for a
    // refused template, may reach Meta.
    EXPECT_EQ(
        nav->post(chemin, {{"nom", "relance_reparation"}, {"langue", "fr"}, {"p1", "Aminata"}})
            ->status,
        400)
        << "every parameter is needed";
    EXPECT_EQ(nav->post(chemin, {{"nom", "promo_ete"}, {"langue", "fr"}})->status, 400);
    EXPECT_TRUE(graph.envois().empty());

    r = nav->post(
        chemin,
        {{"nom", "relance_reparation"}, {"langue", "fr"}, {"p1", "Aminata"}, {"p2", "iPhone 12"}});
    ASSERT_EQ(r->status, 302);
    ASSERT_EQ(graph.envois().size(), 1u);
    // p1 and p2 become the body parameters in that order, which is how Meta matches them to {{1}}
    // and {{2}}. The comparison is made on parsed JSON, so key order and spacing do not count.
    Json attendu = {{"messaging_product", "whatsapp"},
                    {"recipient_type", "individual"},
                    {"to", TEL},
                    {"type", "template"},
                    {"template",
                     {{"name", "relance_reparation"},
                      {"language", {{"code", "fr"}}},
                      {"components",
                       {{{"type", "body"},
                         {"parameters",
                          {{{"type", "text"}, {"text", "Aminata"}},
                           {{"type", "text"}, {"text", "iPhone 12"}}}}}}}}}};
    EXPECT_EQ(Json::parse(graph.envois()[0].corps), attendu);
    Json m = api()["messages"].back();
    EXPECT_EQ(m["auteur"], "technicien");
    // The conversation keeps the text as the customer reads it, with the parameters filled in.
    EXPECT_EQ(m["texte"], "Bonjour Aminata, votre appareil iPhone 12 est prêt.");
    EXPECT_EQ(m["envoi"]["etat"], "envoye");
    // The two refused requests above left no event: only the real send counts as a team reply.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM evenements WHERE type = 'reponse_equipe'")[0]["n"], 1);

    // A failed template is sent again as the template, not as free text.
    ASSERT_EQ(statut("wamid.FAUX0001", "failed", 131049, "Ecosystem engagement"), 200);
    nav->post(std::string("/c/") + TEL + "/reessayer/" + m["id"].dump());
    ASSERT_EQ(graph.envois().size(), 2u);
    EXPECT_EQ(Json::parse(graph.envois()[1].corps), attendu);
}

// ---- read receipts and typing ----

TEST_F(Livraison, LuEtEnTrainDEcrireAvantLeModeleEtALOuvertureSaufSiDesactive) {
    app->app().agent()->definir_cle("cle-test");
    std::promise<void> liberation;
    // The model's answer is held until the promise is fulfilled, which leaves time to look at what
    // was sent before it.
    modele.retenu(liberation.get_future().share(), "Bonjour !");
    // client_ecrit waits for the turn to end, and the turn waits for the model, so it runs on a
    // thread of its own while this one observes.
    auto tour = std::async(std::launch::async, [&] { client_ecrit("wamid.L1", "Bonjour"); });
    // Looks every millisecond for the receipt and gives up after 10 s, leaving the check below to
    // report it.
    for (auto fin = std::chrono::steady_clock::now() + 10s;
         graph.lectures().empty() && std::chrono::steady_clock::now() < fin;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(graph.lectures().size(), 1u) << "read and typing while the model works";
    EXPECT_TRUE(graph.envois().empty());
    Json lu = {{"messaging_product", "whatsapp"},
               {"status", "read"},
               {"message_id", "wamid.L1"},
               {"typing_indicator", {{"type", "text"}}}};
    EXPECT_EQ(Json::parse(graph.lectures()[0].corps), lu);
    EXPECT_EQ(graph.lectures()[0].chemin, "/v23.0" + ENVOIS);
    // The order matters: get() waits for a turn that cannot end before the model is released.
    liberation.set_value();
    tour.get();

    // The team opens a conversation with an unread message: the last one is marked read.
    store().passer_a_humain(TEL, "demande_humain", "r", Urgence::normale);
    client_ecrit("wamid.L2", "Vous êtes là ?");
    nav->get(std::string("/c/") + TEL);
    attendre();
    ASSERT_EQ(graph.lectures().size(), 2u);
    // No typing indicator this time: a person opening the page has not begun to answer.
    EXPECT_EQ(
        Json::parse(graph.lectures()[1].corps),
        (Json{{"messaging_product", "whatsapp"}, {"status", "read"}, {"message_id", "wamid.L2"}}));
    nav->get(std::string("/c/") + TEL);  // nothing unread any more
    attendre();
    EXPECT_EQ(graph.lectures().size(), 2u);

    // Turned off in the WhatsApp tab: customers never see "read".
    ASSERT_EQ(nav->post("/reglages/whatsapp/lecture", {})->status, 302);
    EXPECT_NE(
        nav->get("/reglages?onglet=whatsapp")->body.find(R"(name="accuses_lecture" value="1">)"),
        std::string::npos);
    // Given back to the agent so that L3 starts a turn again: both occasions for a receipt, the
    // turn and the opening of the page, are then tried with the option off.
    store().rendre_a_agent(TEL);
    modele.texte("Re-bonjour");
    client_ecrit("wamid.L3", "Encore moi");
    nav->get(std::string("/c/") + TEL);
    attendre();
    EXPECT_EQ(graph.lectures().size(), 2u);
    // The two answers are those to L1 and L3; L2 arrived while a human was in charge and got none.
    EXPECT_EQ(graph.envois().size(), 2u) << "the turns still answer";
}
