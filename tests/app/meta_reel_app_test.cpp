// WhatsApp as Meta really sends it, through the signed webhook against the
// fakes: customers known by a business-scoped user id with or without their
// number, the repair file kept to the number WhatsApp gives, and the team
// taking over whenever the agent's answer does not reach the customer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "agent/agent.h"
#include "commun/http.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "pages/vue_console.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

// The same value is stored as `meta_secret` and handed to `FauxGraph::notifier`. Both sides must
// hold the same secret for the signed webhook to take the notifications the tests post.
constexpr const char* SECRET = "secret-de-l-app";
constexpr const char* PHONE_ID = "109876543210";
// Thirteen digits. Tests that need a separate customer for each case keep the first 11 and append
// a counter, so case 1 writes from 225070812341 and case 2 from 225070812342. With a one-digit
// counter these are 12-digit numbers, distinct from one another and from TEL.
constexpr const char* TEL = "2250708123456";
constexpr const char* UID = "CI.1502576394655843";
// The path under which `graph.suite` scripts Meta's answers to sends. It is built from PHONE_ID,
// which the fixture also stores as `meta_phone_id`, so the two must change together or the
// scripted refusals would not meet the sends.
const std::string ENVOIS = std::string("/") + PHONE_ID + "/messages";

// Who a notification names, as Meta's messages webhook does since usernames:
// `wa_id`/`from` only when the number is given, `user_id`/`from_user_id`
// only when the id is.
struct Expediteur {
    // The default username matters to the callers: `{"", UID}` still sends "@awa.k", while `{"",
    // UID, ""}` leaves the username out of the notification. An empty string means the member is
    // absent, not that it is sent empty.
    std::string tel, uid, username = "@awa.k";
};

// Wraps one message body in the full webhook envelope. The body is copied, then `id` and
// `timestamp` are set on the copy, so a value given for either in `corps` is overwritten. Tests
// that need another timestamp, or no contact, edit the returned JSON afterwards.
Json notification(const Expediteur& qui, const std::string& wamid, const Json& corps) {
    Json contact = {{"profile", {{"name", "Awa"}}}};
    Json message = corps;
    message["id"] = wamid;
    message["timestamp"] = "1767520000";
    // The comma operator puts both assignments under the one `if`, so the contact and the message
    // name the customer by the same number or both leave it out. Splitting this into two
    // statements without braces would set `from` unconditionally.
    if (!qui.tel.empty()) contact["wa_id"] = qui.tel, message["from"] = qui.tel;
    if (!qui.uid.empty()) contact["user_id"] = qui.uid, message["from_user_id"] = qui.uid;
    if (!qui.username.empty()) contact["username"] = qui.username;
    return {{"object", "whatsapp_business_account"},
            {"entry",
             {{{"id", "WABA"},
               {"changes",
                {{{"field", "messages"},
                  {"value",
                   {{"messaging_product", "whatsapp"},
                    {"metadata",
                     {{"display_phone_number", "2250700000001"}, {"phone_number_id", PHONE_ID}}},
                    {"contacts", {contact}},
                    {"messages", {message}}}}}}}}}}};
}

// Holds the type and text alone. `notification` adds the id, the timestamp and the sender, which
// is why the same body can be posted for any customer.
Json texte(const std::string& t) {
    return {{"type", "text"}, {"text", {{"body", t}}}};
}

// Fixture shared by all the tests here: a real application wired to a fake Graph API and a fake
// model, plus a logged-in console browser. Googletest builds a new fixture for each test, so send
// counts, row ids and the fake's message ids start afresh each time, and several tests rely on
// that with "wamid.FAUX0001" or `id = 1`.
class MetaReel : public ::testing::Test {
  protected:
    // The order counts. The fakes already exist as members, so their URLs can go into the options
    // before the application is built. The Meta parameters and the model key are then set on the
    // running application, before any test posts a notification.
    MetaReel() {
        auto options = test::options_env(
            {{"VELK_WA_GRAPH_URL", graph.url()}, {"ANTHROPIC_BASE_URL", modele.url()}});
        app = std::make_unique<test::AppTest>(std::move(options));
        nav = std::make_unique<test::Navigateur>(*app);
        nav->connecter_admin();
        store().set_param("meta_secret", SECRET);
        store().set_param("meta_phone_id", PHONE_ID);
        store().set_param("meta_jeton", "jeton-graph");
        // Zero pauses let the retries around a send run at once, so a test of repeated refusals
        // takes no real waiting time.
        pipeline().regler_pauses_envoi({0ms, 0ms});
        app->app().agent()->definir_cle("cle-test");
    }
    // Ends the application first, while the two fakes it talks to are still alive; members are
    // destroyed after this body has run.
    ~MetaReel() override { app.reset(); }

    store::Store& store() { return app->store(); }
    pipeline::Pipeline& pipeline() { return *app->app().contexte().pipeline; }
    // Opens its own connection to the application's database file for each request, so the tests
    // check the rows as stored rather than what the store's methods report. It also runs the few
    // UPDATE and DELETE statements that prepare a case.
    Json sql(const std::string& requete) {
        store::Connexion cx(store().chemin());
        return store::Instruction(cx, requete).lignes();
    }
    // Posts one customer message and waits for the background work, so that the caller can check
    // the answer at once. The ASSERT returns from this helper, not from the test: after a refused
    // notification the wait is skipped and the test goes on to its own checks with the failure
    // recorded.
    void ecrit(const Expediteur& qui, const std::string& wamid, const Json& corps) {
        ASSERT_EQ(
            fakes::FauxGraph::notifier(app->port(), SECRET, notification(qui, wamid, corps).dump()),
            200);
        pipeline().attendre_arriere_plan();
    }
    // Posts a notification carrying `statuts` only, as Meta reports on our sends.
    void statuts(const std::vector<Json>& liste) {
        // The placeholder message and contact serve to get the envelope and its metadata from
        // `notification`; both are erased before the statuses go in, so nothing here can be taken
        // for a customer writing.
        Json n = notification({TEL, ""}, "x", texte("x"));
        auto& valeur = n["entry"][0]["changes"][0]["value"];
        valeur.erase("messages");
        valeur.erase("contacts");
        valeur["statuses"] = Json(liste);
        ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, n.dump()), 200);
        pipeline().attendre_arriere_plan();
    }
    // Gives a null JSON value when nothing was sent. Calling `value()` on null throws in
    // nlohmann::json, so a test where the send itself is in doubt asserts `is_object()` first.
    Json derniere_envoi() {
        auto envois = graph.envois();
        if (envois.empty()) return nullptr;
        return Json::parse(envois.back().corps);
    }

    // The fakes are declared before the application because the constructor needs their URLs, and
    // because members are destroyed in reverse order.
    fakes::FauxGraph graph;
    fakes::FauxModele modele;
    std::unique_ptr<test::AppTest> app;
    std::unique_ptr<test::Navigateur> nav;
};

}  // namespace

// ---- customers known by a number, a user id, or both ----

TEST_F(MetaReel, ClientSansNumeroPuisLieASonNumeroGardeUneSeuleConversation) {
    // The steps run in order against one conversation and each starts from what the previous one
    // left, so they cannot be reordered or run alone.
    struct Pas {
        const char* nom;
        Expediteur qui;
        const char* cle;      // the conversation's key afterwards
        const char* adresse;  // the send body's member naming the customer
        const char* destinataire;
    };
    // Step 1 knows the id alone, so the key is UID and the answer is addressed by `recipient`.
    // Step 2 brings both, and the key becomes TEL. Step 4 again gives the id alone and omits the
    // username, yet the answer goes `to` TEL and "@awa.k" is still stored: a notification that
    // lacks a detail must not erase it.
    const Pas pas[] = {
        {"user id only", {"", UID}, UID, "recipient", UID},
        {"both: linked, the number becomes the key", {TEL, UID}, TEL, "to", TEL},
        {"number only", {TEL, ""}, TEL, "to", TEL},
        {"user id only again", {"", UID, ""}, TEL, "to", TEL},
    };
    int n = 0;
    for (const auto& p : pas) {
        modele.texte("Bonjour, que puis-je faire pour vous ?");
        ecrit(p.qui, "wamid.IN" + std::to_string(++n), texte("Bonjour"));
        // Comparing the whole table proves two things at once: the columns are right, and there is
        // a single row. A second conversation for the same customer would make the arrays differ.
        EXPECT_EQ(sql("SELECT telephone, user_id, username FROM conversations"),
                  (Json{{{"telephone", p.cle}, {"user_id", UID}, {"username", "@awa.k"}}}))
            << p.nom;
        Json envoi = derniere_envoi();
        ASSERT_TRUE(envoi.is_object()) << p.nom;
        EXPECT_EQ(envoi.value(p.adresse, ""), p.destinataire) << p.nom;
        // The body must carry one form of address, not both: where `to` is expected, `recipient`
        // must be missing, and the other way round.
        EXPECT_FALSE(envoi.contains(std::string(p.adresse) == "to" ? "recipient" : "to")) << p.nom;
        EXPECT_EQ(graph.envois().size(), static_cast<std::size_t>(n)) << p.nom;
    }
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM messages WHERE auteur = 'client'")[0]["n"], 4);
}

TEST_F(MetaReel, ConsoleParLUnOuLAutreIdentifiantEtNomDUtilisateurAffiche) {
    modele.texte("Bonjour !");
    ecrit({"", UID}, "wamid.IN1", texte("Bonjour"));
    // Known by the user id only: the username stands where the number would.
    Json liste = Json::parse(nav->get("/api/conversations")->body);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0]["telephone_affiche"], "@awa.k");
    // While the number is unknown, the user id is the conversation's key, so it is also what the
    // console's link is built from.
    EXPECT_EQ(liste[0]["lien"], std::string("/c/") + UID);
    auto page = nav->get(std::string("/c/") + UID);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("@awa.k"), std::string::npos);
    EXPECT_EQ(Json::parse(nav->get("/api/conversations?q=awa.k")->body).size(), 1u)
        << "found by username";

    // Linked to the number: both URLs open it, the old one as before.
    modele.texte("Re-bonjour !");
    ecrit({TEL, UID}, "wamid.IN2", texte("Encore moi"));
    liste = Json::parse(nav->get("/api/conversations")->body);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0]["telephone_affiche"], std::string("+") + TEL + " · @awa.k");
    // After the link, the former key must still lead to the conversation, and the API must report
    // the number as its key whichever URL was used. Four messages are expected under both: two
    // from the customer and two answers.
    for (const std::string cle : {TEL, UID}) {
        Json api = Json::parse(nav->get("/api/c/" + cle + "/messages")->body);
        EXPECT_EQ(api["conv"]["telephone"], TEL) << cle;
        EXPECT_EQ(api["messages"].size(), 4u) << cle;
    }
    // A team reply through the user id's URL takes the same conversation.
    auto r = nav->post(std::string("/c/") + UID + "/repondre", {{"texte", "L'équipe ici"}});
    ASSERT_EQ(r->status, 302);
    // The reply was posted under the user id, but the redirect must start with the number's URL,
    // which moves the browser to the current key.
    EXPECT_EQ(r->get_header_value("Location").find(std::string("/c/") + TEL), 0u);
    EXPECT_EQ(derniere_envoi().value("to", ""), TEL);
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM conversations")[0]["n"], 1);
    // Keys that are neither a number nor a user id are refused.
    for (const char* cle : {"fr.123", "FR.", "FR.1-2", "12"})
        EXPECT_EQ(nav->get(std::string("/c/") + cle)->status, 400) << cle;
}

TEST_F(MetaReel, StatutParLIdentifiantDuDestinataire) {
    modele.texte("Bonjour !");
    ecrit({"", UID}, "wamid.IN1", texte("Bonjour"));
    // The status names its customer by `recipient_user_id` with no `recipient_id`, as for someone
    // whose number is not given. The id "wamid.FAUX0001" is the one the fake gave to the first
    // send, here the agent's answer.
    Json statut = {{"id", "wamid.FAUX0001"},
                   {"status", "delivered"},
                   {"timestamp", "1767520100"},
                   {"recipient_user_id", UID}};
    Json n = notification({"", UID}, "x", texte("x"));
    auto& valeur = n["entry"][0]["changes"][0]["value"];
    valeur.erase("messages");
    valeur.erase("contacts");
    valeur["statuses"] = {statut};
    ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, n.dump()), 200);
    // The row is read straight after the 200, with no wait for background work, so the test
    // expects the status to be recorded by the time the webhook has answered.
    EXPECT_EQ(sql("SELECT etat FROM envois_meta"), Json::parse(R"([{"etat":"distribue"}])"));
}

// ---- the repair file stays tied to who is writing ----

TEST_F(MetaReel, SansNumeroAucunDossierLuEtLEquipePrendLaMain) {
    // The two cases differ in what the model passes to the tool: a repair reference, or nothing.
    // Neither may open a file, since a reference typed by a person without a known number does not
    // show whose repair it is.
    struct Cas {
        const char* nom;
        Json entree;
    };
    const Cas cas[] = {
        {"reference alone", {{"reference", "VLK-2025-0042"}}},
        {"no reference", Json::object()},
    };
    int n = 0;
    for (const auto& c : cas) {
        // A new user id for each case (UID followed by 1, then 2) gives each its own conversation.
        // Otherwise the second case would start in one already handed to the team.
        const std::string uid = std::string(UID) + std::to_string(++n);
        // Two scripted turns: the model first calls the tool, then writes a text once it has the
        // result. That makes at least two model requests, and the last message of the latest one
        // carries the tool's result, which is what is examined below.
        modele.outil("suivi_reparation", c.entree).texte("Un membre de l'équipe va vous répondre.");
        ecrit({"", uid, ""}, "wamid.R" + std::to_string(n), texte("Où en est mon téléphone ?"));
        const auto corps = modele.corps_messages();
        ASSERT_GE(corps.size(), 2u) << c.nom;
        const std::string resultat = corps.back()["messages"].back().dump();
        EXPECT_NE(resultat.find("ne se lit que pour le numéro que WhatsApp donne"),
                  std::string::npos)
            << c.nom << ": " << resultat;
        // The result must not reveal whether the customer is known either, so the field name
        // itself has to be missing, whatever its value would be.
        EXPECT_EQ(resultat.find("client_connu"), std::string::npos) << c.nom;
        auto conv = store().conversation(uid);
        EXPECT_EQ(conv.etat, EtatConversation::humain) << c.nom;
        EXPECT_EQ(conv.motif, "dossier_introuvable") << c.nom;
    }
    // The console's panel reads no file either.
    Json vue = Json::parse(nav->get(std::string("/api/c/") + UID + "1/reparations")->body);
    EXPECT_NE(vue.value("erreur", "").find("sans numéro"), std::string::npos) << vue.dump();
}

// ---- every failure of the agent's answer ends with a person ----

namespace {

// Builds a send refused at once by Meta. The HTTP status is 400 for every code, rate limits
// included, so what tells a refusal worth retrying from a final one is the `code` inside the body.
fakes::Reponse refus_meta(long long code, const std::string& message) {
    return {400, Json{{"error",
                       {{"message", message},
                        {"type", "OAuthException"},
                        {"code", code},
                        {"error_data", {{"messaging_product", "whatsapp"}, {"details", message}}},
                        {"fbtrace_id", "AbC"}}}}
                     .dump()};
}

// Builds the other kind of failure: the send was accepted, and a later status reports it failed.
// `recipient_id` is TEL even when a test writes from another number, so in those tests the status
// has to reach its send through the message id.
Json statut_echoue(const std::string& wamid, long long code, const std::string& message) {
    return {{"id", wamid},
            {"status", "failed"},
            {"timestamp", "1767520100"},
            {"recipient_id", TEL},
            {"errors",
             {{{"code", code},
               {"title", message},
               {"message", message},
               {"error_data", {{"details", message}}}}}}};
}

}  // namespace

TEST_F(MetaReel, ReponseDeLAgentRefuseeOuEchoueeConfieALEquipe) {
    // Three pauses allow three later tries after the first send, all without waiting. This sets
    // the bound in the table below: two refusals then a success make 3 sends, and a refusal each
    // time stops at 4.
    pipeline().regler_pauses_plus_tard({0ms, 0ms, 0ms});
    store().set_param("accuses_lecture", false);  // Meta's scripted answers go to the sends
    struct Cas {
        const char* nom;
        std::vector<fakes::Reponse> envois;  // Meta's answers to the sends, in order
        std::optional<Json> statut;          // a status reported afterwards
        const char* etat;                    // the conversation's afterwards
        const char* envoi;                   // the answer's send state
        std::size_t essais;
    };
    // The rows separate final failures from passing ones. Codes 131026 and 131049 end after a
    // single send with the team in charge. Codes 130429 and 131056 are tried again, and the
    // conversation goes to the team when the last permitted try is refused too.
    const Cas cas[] = {
        {"refused (4xx)",
         {refus_meta(131026, "Message undeliverable")},
         std::nullopt,
         "humain",
         "echec",
         1},
        {"accepted, then reported failed",
         {},
         statut_echoue("wamid.FAUX0001", 131049, "Meta chose not to deliver"),
         "humain",
         "echec",
         1},
        {"rate limit twice, then accepted",
         {refus_meta(130429, "Rate limit hit"), refus_meta(131056, "Pair rate limit hit")},
         std::nullopt,
         "agent",
         "envoye",
         3},
        {"rate limit beyond the bound",
         {refus_meta(130429, "Rate limit hit"), refus_meta(130429, "Rate limit hit"),
          refus_meta(130429, "Rate limit hit"), refus_meta(130429, "Rate limit hit")},
         std::nullopt,
         "humain",
         "echec",
         4},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        const auto avant = graph.envois().size();
        // The answers must be queued before the customer writes, because the agent's send happens
        // inside `ecrit`. An empty list leaves the fake's ordinary success in place, as the case
        // reported failed afterwards needs.
        graph.suite("POST", ENVOIS, c.envois);
        modele.texte("Votre écran sera prêt demain.");
        ecrit({tel, ""}, "wamid.E" + std::to_string(n), texte("Mon écran ?"));
        if (c.statut) {
            Json s = *c.statut;
            // Rebuilds the id the fake gave to the latest send from the total number of sends,
            // padded to four digits. The first case made one send and this case the second, so the
            // count is 2, three zeros are added, and the id is wamid.FAUX0002. The id written in
            // the table is a placeholder replaced here.
            s["id"] = "wamid.FAUX" +
                      std::string(4 - std::to_string(graph.envois().size()).size(), '0') +
                      std::to_string(graph.envois().size());
            Json notif = notification({tel, ""}, "x", texte("x"));
            auto& valeur = notif["entry"][0]["changes"][0]["value"];
            valeur.erase("messages");
            valeur.erase("contacts");
            valeur["statuses"] = {s};
            ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, notif.dump()), 200);
        }
        EXPECT_EQ(graph.envois().size() - avant, c.essais) << c.nom;
        auto conv = store().conversation(tel);
        EXPECT_EQ(en_texte(conv.etat), c.etat) << c.nom;
        Json api = Json::parse(nav->get("/api/c/" + tel + "/messages")->body);
        Json reponse;
        // No break, so the last agent message wins. The API's list is in conversation order, which
        // makes it the latest answer.
        for (const auto& m : api["messages"])
            if (m["auteur"] == "agent") reponse = m;
        ASSERT_TRUE(reponse.is_object()) << c.nom;
        EXPECT_EQ(reponse["envoi"]["etat"], c.envoi) << c.nom;
        if (std::string(c.etat) == "humain") {
            EXPECT_TRUE(conv.resume &&
                        conv.resume->starts_with("Réponse de l'agent non distribuée : "))
                << c.nom << ": " << conv.resume.value_or("");
            EXPECT_TRUE(reponse["envoi"]["reessayer"]) << c.nom << ": like a team message";
            EXPECT_FALSE(reponse["envoi"].value("raison", "").empty()) << c.nom;
            // The failure already shows on the answer's own bubble, with its reason and the retry
            // button. A system note beside it would tell the team the same thing twice.
            for (const auto& m : api["messages"])
                EXPECT_NE(m["auteur"], "systeme")
                    << c.nom << ": shown once, on its bubble " << m.dump();
        }
    }
}

// Here Meta accepts each send and reports the failure later by a status, so the resend is started
// by the webhook and not by the send's own answer. The count of earlier tries must therefore
// survive from one status to the next.
TEST_F(MetaReel, EchecSignalePlusTardRenvoyeAvantDeCompter) {
    pipeline().regler_pauses_plus_tard({0ms, 0ms, 0ms});  // three tries for later
    store().set_param("accuses_lecture", false);
    struct Cas {
        const char* nom;
        long long code;
        int echecs;  // failed statuses in a row, each for the latest send
        std::size_t envois;
        const char* etat;  // the conversation's afterwards
        const char* envoi;
    };
    // With three later tries, three failed statuses produce the first send plus three resends, 4
    // in all, and the last stands as sent. A fourth failure produces no fifth send: the count
    // stays at 4 and the conversation goes to the team. Code 131049 is not one to retry, so its
    // single failure is final.
    const Cas cas[] = {
        {"pair rate limit once, then through", 131056, 1, 2, "agent", "envoye"},
        {"number rate limit three times: the bound", 130429, 3, 4, "agent", "envoye"},
        {"beyond the bound", 130429, 4, 4, "humain", "echec"},
        {"Meta overloaded", 131016, 1, 2, "agent", "envoye"},
        {"not for later: failed at once", 131049, 1, 1, "humain", "echec"},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        const auto avant = graph.envois().size();
        modele.texte("Votre écran sera prêt demain.");
        ecrit({tel, ""}, "wamid.L" + std::to_string(n), texte("Mon écran ?"));
        // Finds the answer's send record through the customer's number. It is run again before
        // each status because a resend gives the same message a new Meta id, and a failure
        // reported on the old id would not concern the latest send.
        const std::string agent =
            "SELECT e.meta_id, e.etat FROM envois_meta e JOIN messages m ON "
            "m.id = e.message_id JOIN conversations c ON c.id = "
            "m.conversation_id WHERE c.telephone = '" +
            tel + "'";
        for (int i = 0; i < c.echecs; ++i) {
            const Json envoi = sql(agent)[0];
            ASSERT_TRUE(envoi["meta_id"].is_string()) << c.nom << " " << i;
            const std::string wamid = envoi["meta_id"];
            statuts({statut_echoue(wamid, c.code, "Rate limit hit")});
        }
        EXPECT_EQ(graph.envois().size() - avant, c.envois) << c.nom;
        EXPECT_EQ(en_texte(store().conversation(tel).etat), c.etat) << c.nom;
        EXPECT_EQ(sql(agent)[0]["etat"], c.envoi) << c.nom;
        for (const auto& e : graph.envois()) {
            // The fake's log covers all the cases so far, so sends to other customers are skipped
            // by looking for this case's number in the body. The model was given one text for the
            // case; every send must repeat it, not a newly written answer.
            if (e.corps.find(tel) == std::string::npos) continue;
            EXPECT_EQ(Json::parse(e.corps)["text"]["body"], "Votre écran sera prêt demain.")
                << c.nom << ": the same answer again";
        }
    }
    // A failure delivered again by Meta resends nothing more.
    const auto avant = graph.envois().size();
    modele.texte("Bonjour !");
    ecrit({TEL, ""}, "wamid.L9", texte("Bonjour"));
    // The highest message id belongs to the answer just sent. Its Meta id is read once on purpose,
    // because the test then reports the same failure twice with it.
    const std::string id =
        sql("SELECT meta_id FROM envois_meta ORDER BY message_id DESC")[0]["meta_id"];
    statuts({statut_echoue(id, 131056, "Pair rate limit hit"),
             statut_echoue(id, 131056, "Pair rate limit hit")});
    // One send for the answer and one for the resend. The first status replaces the answer's Meta
    // id, so the second refers to a send that is no longer the current one and must not start a
    // third.
    EXPECT_EQ(graph.envois().size() - avant, 2u);
}

TEST_F(MetaReel, ReessayerLaReponseDeLAgentEnEchec) {
    store().set_param("accuses_lecture", false);
    // A single refusal is queued, so the agent's send fails and the retry asked from the console
    // meets the fake's ordinary success.
    graph.suite("POST", ENVOIS, {refus_meta(131026, "Message undeliverable")});
    modele.texte("Votre écran sera prêt demain.");
    ecrit({TEL, ""}, "wamid.E1", texte("Mon écran ?"));
    const long long id = sql("SELECT id FROM messages WHERE auteur = 'agent'")[0]["id"];
    auto r = nav->post(std::string("/c/") + TEL + "/reessayer/" + std::to_string(id));
    ASSERT_EQ(r->status, 302);
    // The query returns every send record of that message, so the comparison also shows that the
    // retry updates the existing record instead of adding a second one beside the failure.
    EXPECT_EQ(sql("SELECT etat FROM envois_meta WHERE message_id = " + std::to_string(id)),
              Json::parse(R"([{"etat":"envoye"}])"));
    EXPECT_EQ(graph.envois().size(), 2u);
}

// ---- ticks follow the customer's phone ----

TEST_F(MetaReel, DistribueOuLuApresEchecMontreLEtatReel) {
    // Statuses can arrive late or out of order, so the state is not simply the last one received.
    // A late "sent" does not hide a failure, while a delivery or a reading does replace it. Once
    // read, the message stays "lu" through a later failure or delivery.
    struct Pas {
        const char* statut;
        const char* etat;
    };
    // Each state as it follows the one before.
    const Pas pas[] = {{"failed", "echec"}, {"sent", "echec"}, {"delivered", "distribue"},
                       {"failed", "echec"}, {"read", "lu"},    {"failed", "lu"},
                       {"delivered", "lu"}};
    // Called for its effect, as the result is dropped: the conversation has to exist before it is
    // updated. The "humain" state and the WhatsApp channel then let a team reply go out through
    // Meta without the agent or a customer message.
    store().conversation(TEL);
    store().maj_conversation(TEL, {{"canal", "whatsapp"}, {"etat", "humain"}});
    ASSERT_EQ(nav->post(std::string("/c/") + TEL + "/repondre", {{"texte", "Prêt"}})->status, 302);
    for (const auto& p : pas) {
        ASSERT_EQ(fakes::FauxGraph::notifier(
                      app->port(), SECRET,
                      fakes::FauxGraph::notification_statut(PHONE_ID, "wamid.FAUX0001", p.statut,
                                                            131026, "Message undeliverable")),
                  200);
        Json ligne = sql("SELECT etat, raison FROM envois_meta")[0];
        EXPECT_EQ(ligne["etat"], p.etat) << p.statut;
        // The reason must go away with the failure, or a delivered message would still display why
        // it had failed.
        if (std::string(p.etat) != "echec") {
            EXPECT_TRUE(ligne["raison"].is_null()) << p.statut;
        }
    }
}

// ---- the time a message was written ----

TEST_F(MetaReel, LHeureDeMetaDateLeMessageSaufSiElleNEstPasCroyable) {
    using namespace std::chrono;
    struct Cas {
        const char* nom;
        std::optional<seconds> age;  // how long before its arrival Meta says it was written
        bool cru;
    };
    // The first age lies inside the 24-hour window but near its end, so using the arrival by
    // mistake would visibly change the time left. The negative age gives a timestamp one hour
    // ahead. Eight days is one more than the week for which a late delivery is plausible.
    const Cas cas[] = {
        {"written 23 h 30 before", hours(23) + minutes(30), true},
        {"in the future", -hours(1), false},
        {"beyond Meta's week of retries", hours(24 * 8), false},
        {"no timestamp", std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        Json corps = texte("Bonjour");
        Json notif = notification({tel, ""}, "wamid.T" + std::to_string(n), corps);
        // The timestamp is changed after the envelope is built because `notification` writes its
        // own fixed one over whatever the body held.
        Json& message = notif["entry"][0]["changes"][0]["value"]["messages"][0];
        if (c.age)
            message["timestamp"] = std::to_string(temps::secondes_unix() - c.age->count());
        else
            message.erase("timestamp");
        modele.texte("Bonjour !");
        const Instant arrivee = temps::maintenant_local();
        ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, notif.dump()), 200);
        pipeline().attendre_arriere_plan();
        // The one expectation the checks below share: the writing time when Meta's is believed,
        // and the arrival in the three other cases, where the timestamp is treated as if it had
        // not been given.
        const Instant attendu = c.cru ? arrivee - *c.age : arrivee;

        // The agent reads when it was written (to the minute, either side of
        // the one the test read).
        const std::string lu = modele.corps_messages().back()["messages"].back().dump();
        bool date_vue = false;
        for (auto d : {-minutes(1), minutes(0), minutes(1)})
            date_vue = date_vue || lu.find(agent::_horodatage(attendu + d)) != std::string::npos;
        EXPECT_TRUE(date_vue) << c.nom << ": " << lu;
        // The 24-hour window counts from it; the console shows it; the
        // statistics keep the arrival.
        Json api = Json::parse(nav->get("/api/c/" + tel + "/messages")->body);
        const std::string fenetre = api["conv"]["fenetre"]["libelle"];
        // Written 23 h 30 before, the message leaves about 30 minutes of window, so the label has
        // no hour part. Dated by its arrival it leaves nearly 24 hours, and the label contains " h
        // ". The presence of hours thus shows which time was used.
        EXPECT_EQ(fenetre.find(" h ") == std::string::npos, c.cru) << c.nom << ": " << fenetre;
        const Json ligne =
            sql("SELECT m.cree, m.ecrit FROM messages m JOIN conversations c ON "
                "c.id = m.conversation_id WHERE m.auteur = 'client' AND "
                "c.telephone = '" +
                tel + "'")[0];
        const auto cree = temps::lire(ligne["cree"].get<std::string>()).value();
        // `cree` must be close to the arrival in all four cases, including the believed one,
        // whereas `ecrit` follows the expected writing time. The two seconds allow for the time
        // between reading the clock and storing the row.
        EXPECT_LE(abs(cree - arrivee), seconds(2)) << c.nom;
        const auto ecrit = temps::lire(ligne["ecrit"].get<std::string>()).value();
        EXPECT_LE(abs(ecrit - attendu), seconds(2)) << c.nom;
        EXPECT_EQ(api["messages"][0]["cree_court"],
                  pages::horodatage_court(ligne["ecrit"], temps::maintenant_local()))
            << c.nom;
    }
}

// ---- the model API's failures, named for the team ----

TEST_F(MetaReel, PanneDuModeleNommeeAvecCeQuIlFautFaire) {
    // Builds the error envelope of the model API. The type and the message are what vary, and the
    // cases need both: two of them share the type "invalid_request_error" and differ in their
    // message alone.
    auto corps = [](const char* type, const char* message) {
        return Json{{"type", "error"},
                    {"error", {{"type", type}, {"message", message}}},
                    {"request_id", "req_011CbrFTcXhtiMzr3s6EocF7"}}
            .dump();
    };
    struct Cas {
        const char* nom;
        std::function<void(fakes::FauxModele&)> script;
        const char* genre;
        const char* conseil;  // the start of what to do
    };
    // Exhausted credit arrives either as a 400 with a telling message or as a 402, and both must
    // give the same name and advice. An overlong prompt is also a 400 of the same type, so the
    // status and type are not enough. The last two cases queue three errors, to fail the first
    // call and its two retries.
    const Cas cas[] = {
        {"credit balance too low (400)",
         [&](auto& f) {
             f.brut(400, corps("invalid_request_error",
                               "Your credit balance is too low to access the Anthropic API. "
                               "Please go to Plans & Billing to upgrade or purchase credits."));
         },
         "crédit Anthropic épuisé", "Rechargez le crédit"},
        {"billing error (402)",
         [&](auto& f) { f.brut(402, corps("billing_error", "Billing error")); },
         "crédit Anthropic épuisé", "Rechargez le crédit"},
        {"unknown model",
         [&](auto& f) { f.brut(404, corps("not_found_error", "model: claude-inexistant")); },
         "modèle inconnu", "Le modèle demandé"},
        {"prompt too long",
         [&](auto& f) {
             f.brut(400, corps("invalid_request_error",
                               "prompt is too long: 210345 tokens > 200000 maximum"));
         },
         "conversation trop longue pour le modèle", "Les consignes et la conversation"},
        {"rate limit, through the retries",
         [](auto& f) { f.erreur(429, 0).erreur(429, 0).erreur(429, 0); }, "trop de demandes",
         "La limite de demandes"},
        {"overloaded, through the retries",
         [](auto& f) { f.erreur(529, 0).erreur(529, 0).erreur(529, 0); }, "service surchargé",
         "Anthropic est momentanément surchargé"},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        c.script(modele);
        ecrit({tel, ""}, "wamid.P" + std::to_string(n), texte("Bonjour"));
        // Nothing may be left in the fake's queue. For the rate limit and the overload this proves
        // that all three calls were made; for the other cases, that the one scripted error was
        // used. A leftover would also be served to the next case.
        EXPECT_EQ(modele.en_attente(), 0u) << c.nom;
        auto conv = store().conversation(tel);
        EXPECT_EQ(conv.etat, EtatConversation::humain) << c.nom;
        EXPECT_EQ(conv.resume, std::string("Agent indisponible (erreur API) : ") + c.genre)
            << c.nom;
        const std::string page = nav->get("/conversations")->body;
        const auto debut = page.find(R"(id="etat-agent")");
        ASSERT_NE(debut, std::string::npos) << c.nom;
        // Cuts out the badge from its id to the first closing span, so the texts are looked for in
        // the badge and not elsewhere on the page. The cases share one application, so the badge
        // must show the latest failure each time and not the first.
        const std::string badge = page.substr(debut, page.find("</span>", debut) - debut);
        EXPECT_NE(badge.find(std::string("Agent en échec : ") + c.genre + " (dernier échec"),
                  std::string::npos)
            << c.nom << ": " << badge;
        EXPECT_NE(badge.find(std::string("). ") + c.conseil), std::string::npos)
            << c.nom << ": " << badge;
    }
}

// ---- what Meta will bill ----

TEST_F(MetaReel, TableauCompteLesMessagesDistribuesDuMoisParCategorie) {
    store().conversation(TEL);
    store().maj_conversation(TEL, {{"canal", "whatsapp"}, {"etat", "humain"}});
    // The pricing block as Meta attaches it to a status. Whether a message is billed comes from
    // `billable`, apart from its category, and the table has columns for both.
    auto tarif = [](const char* categorie, bool facturable, const char* type) {
        return Json{{"billable", facturable},
                    {"pricing_model", "PMP"},
                    {"category", categorie},
                    {"type", type}};
    };
    struct Envoi {
        const char* nom;
        std::vector<std::pair<const char*, Json>> statuts;  // in order, each with its pricing
    };
    // Traced to the totals below: utility has 2 delivered, both billable, since a reading counts
    // as a delivery and keeps the pricing that came with "sent". Service has 1 delivered and 0
    // billable, and the delivery without pricing makes 1 with no category. The failed marketing
    // message and the one moved to another month count nowhere.
    const Envoi envois[] = {
        {"service, free, delivered",
         {{"sent", tarif("service", false, "free_customer_service")},
          {"delivered", tarif("service", false, "free_customer_service")}}},
        {"utility, billable, read without a delivery",
         {{"sent", tarif("utility", true, "regular")}, {"read", nullptr}}},
        {"utility, billable, delivered", {{"delivered", tarif("utility", true, "regular")}}},
        {"marketing, then failed: not delivered",
         {{"sent", tarif("marketing", true, "regular")}, {"failed", nullptr}}},
        {"delivered without pricing", {{"delivered", nullptr}}},
        {"delivered last month", {{"delivered", tarif("marketing", true, "regular")}}},
    };
    int n = 0;
    for (const auto& e : envois) {
        ASSERT_EQ(nav->post(std::string("/c/") + TEL + "/repondre",
                            {{"texte", "Message " + std::to_string(++n)}})
                      ->status,
                  302)
            << e.nom;
        pipeline().attendre_arriere_plan();
        // Relies on each reply causing one send, so that the n-th reply is the n-th id of the
        // fake. The three literal zeros hold for up to nine sends.
        const std::string wamid = "wamid.FAUX000" + std::to_string(n);
        std::vector<Json> liste;
        for (const auto& [statut, prix] : e.statuts) {
            Json s = std::string(statut) == "failed"
                         ? statut_echoue(wamid, 131026, "Message undeliverable")
                         : Json{{"id", wamid},
                                {"status", statut},
                                {"timestamp", "1767520100"},
                                {"recipient_id", TEL}};
            // A null price means the member is left out, as opposed to being sent as null. The
            // state must advance while the pricing stored from an earlier status stays.
            if (!prix.is_null()) s["pricing"] = prix;
            liste.push_back(s);
        }
        statuts(liste);
    }
    // A status cannot place a delivery in an earlier month here, so the stored delivery time of
    // the sixth message is moved by hand. Its marketing category would otherwise appear in the
    // table.
    sql("UPDATE envois_meta SET distribue = '2000-01-31 23:59:59' WHERE meta_id = "
        "'wamid.FAUX0006'");
    EXPECT_EQ(sql("SELECT tarif_categorie, tarif_type, tarif_modele, tarif_facturable FROM "
                  "envois_meta WHERE meta_id = 'wamid.FAUX0001'"),
              Json::parse(R"([{"tarif_categorie":"service","tarif_type":"free_customer_service",
                               "tarif_modele":"PMP","tarif_facturable":0}])"));

    const std::string page = nav->get("/")->body;
    const auto debut = page.find(R"(id="facturation")");
    ASSERT_NE(debut, std::string::npos);
    const std::string section = page.substr(debut, page.find("</section>", debut) - debut);
    for (const char* ligne : {"<td>Utilitaire (suivi, confirmations)</td><td>2</td><td>2</td>",
                              "<td>Service (réponses aux clients)</td><td>1</td><td>0</td>",
                              "<td>Sans catégorie indiquée par Meta</td><td>1</td><td>0</td>"})
        EXPECT_NE(section.find(ligne), std::string::npos) << ligne << "\n" << section;
    EXPECT_EQ(section.find("Marketing"), std::string::npos) << "failed, or last month";
    // Rows are ordered by the number delivered: utility with 2 comes before service with 1.
    EXPECT_LT(section.find("Utilitaire"), section.find("Service")) << "most delivered first";
}

// ---- one customer, two conversations, merged ----

TEST_F(MetaReel, NumeroEtIdentifiantDejaSeparesReunisQuandMetaLesLie) {
    // The two flags choose who is older and what reveals the link. The older conversation must be
    // the one kept in either order, so the merge cannot simply keep the one known by number.
    struct Cas {
        const char* nom;
        bool id_d_abord;  // the user id's conversation is the older
        bool par_statut;  // linked by a status rather than a message
    };
    const Cas cas[] = {
        {"user id first, linked by a message", true, false},
        {"number first, linked by a message", false, false},
        {"linked by a status of our answer", true, true},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        const std::string uid = std::string(UID) + std::to_string(n);
        const std::string pre = "wamid.M" + std::to_string(n) + ".";
        // The two senders share nothing: one has the id and no number, the other the number and
        // neither id nor username. Until Meta names both together, two separate conversations are
        // therefore expected.
        const Expediteur par_id{"", uid}, par_numero{tel, "", ""};
        // The first six characters of the case name ("user i", "number", "linked") make the texts
        // differ between cases. The searches further down expect one result each, although earlier
        // cases leave their conversations in the same database.
        const std::string ecran = "Écran cassé " + std::string(c.nom).substr(0, 6),
                          batterie = "Batterie gonflée " + std::string(c.nom).substr(0, 6);
        modele.texte("Réponse 1");
        ecrit(c.id_d_abord ? par_id : par_numero, pre + "1", texte(ecran));
        modele.texte("Réponse 2");
        ecrit(c.id_d_abord ? par_numero : par_id, pre + "2", texte(batterie));
        const long long ancienne = store().conversation(c.id_d_abord ? uid : tel).id;
        // The team holds the newer one: the merged conversation stays with it.
        ASSERT_EQ(nav->post("/c/" + (c.id_d_abord ? tel : uid) + "/reprendre")->status, 302);
        // A draft asked on the newer one goes with the merge.
        const long long admin = sql("SELECT MIN(id) AS id FROM utilisateurs")[0]["id"];
        store().noter_proposition(c.id_d_abord ? tel : uid, admin, "Brouillon");
        const auto avant = sql("SELECT COUNT(*) AS n FROM messages")[0]["n"].get<int>();
        if (c.par_statut) {
            // The link is made by a status on the answer sent to the number. That status names
            // both the number and the user id, and the customer writes nothing.
            const std::string wamid =
                sql("SELECT e.meta_id FROM envois_meta e JOIN conversations c ON c.id = "
                    "e.conversation_id WHERE c.telephone = '" +
                    tel + "'")[0]["meta_id"];
            statuts({{{"id", wamid},
                      {"status", "delivered"},
                      {"timestamp", "1767520100"},
                      {"recipient_id", tel},
                      {"recipient_user_id", uid}}});
        } else {
            ecrit({tel, uid}, pre + "3", texte("C'est encore moi"));
        }

        // The last condition looks for the user id in `telephone`, because that is the key of a
        // conversation whose number is not known. A former row left behind by the merge would be
        // found this way.
        const Json convs =
            sql("SELECT id, telephone, user_id, etat FROM conversations WHERE "
                "telephone = '" +
                tel + "' OR user_id = '" + uid +
                "' OR "
                "telephone = '" +
                uid + "'");
        ASSERT_EQ(convs.size(), 1u) << c.nom << convs.dump();
        EXPECT_EQ(convs[0]["id"], ancienne) << c.nom << ": the older one is kept";
        EXPECT_EQ(convs[0]["telephone"], tel) << c.nom;
        EXPECT_EQ(convs[0]["user_id"], uid) << c.nom;
        EXPECT_EQ(convs[0]["etat"], "humain") << c.nom;
        EXPECT_EQ(sql("SELECT conversation_id FROM propositions WHERE texte = 'Brouillon'"),
                  Json::parse("[{\"conversation_id\": " + std::to_string(ancienne) + "}]"))
            << c.nom;
        // Clears the draft so that the next case's query, which looks it up by text alone, finds
        // one row again.
        sql("DELETE FROM propositions");
        // A status adds just the note of the merge, so 1. A linking message adds itself and the
        // note, so 2 and not 3: the merged conversation is with the team, and the agent writes no
        // answer.
        EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM messages")[0]["n"].get<int>() - avant,
                  c.par_statut ? 1 : 2)
            << c.nom << ": the note, and the new message when a message linked them";
        // Both former URLs open it, whole and in order.
        for (const std::string& cle : {tel, uid}) {
            Json api = Json::parse(nav->get("/api/c/" + cle + "/messages")->body);
            EXPECT_EQ(api["conv"]["telephone"], tel) << c.nom << " " << cle;
            std::string textes;
            for (const auto& m : api["messages"])
                if (m["auteur"] != "systeme") textes += m["texte"].get<std::string>() + "|";
            // Position 0 means that the merged conversation opens with the two exchanges, older
            // one first, with nothing between them. A linking message comes after and is not
            // compared. System notes were left out of the joined text above.
            EXPECT_EQ(textes.find(ecran + "|Réponse 1|" + batterie + "|Réponse 2|"), 0u)
                << c.nom << " " << cle << ": " << textes;
            EXPECT_NE(api["messages"].dump().find("Conversations réunies : +" + tel + " et " + uid),
                      std::string::npos)
                << c.nom << " " << cle;
        }
        // Rows derived from the messages follow them: search, list, counters.
        for (const std::string& q : {batterie, ecran}) {
            Json trouvees =
                Json::parse(nav->get("/api/conversations?q=" + http::encoder_composant(q))->body);
            ASSERT_EQ(trouvees.size(), 1u) << c.nom << " " << q;
            EXPECT_EQ(trouvees[0]["id"], ancienne) << c.nom << " " << q;
        }
        // These tables refer to a conversation by id. A row still holding the id of the one
        // removed would be an orphan, so the count must be 0 in each table.
        for (const char* table : {"envois_meta", "stats_clients", "recherche_derniers"})
            EXPECT_EQ(sql(std::string("SELECT COUNT(*) AS n FROM ") + table +
                          " WHERE conversation_id NOT IN (SELECT id FROM conversations)")[0]["n"],
                      0)
                << c.nom << " " << table;
        // The statistics must count one conversation for each case so far. Had the merge left the
        // second one counted, the first case would give 2 instead of 1.
        EXPECT_EQ(store().statistiques(1)["conversations"], n) << c.nom;
    }
}

// ---- events that are not questions start no turn ----

namespace {

// A message of the conversation as the console's API shows it.
Json vu(const Json& api, long long id) {
    for (const auto& m : api["messages"])
        if (m.value("id", 0LL) == id) return m;
    return nullptr;
}

// Flattens the reactions to "author:emoji " in the order given, with a space after each, including
// the last. The expected strings therefore end with a space, and no reaction gives an empty
// string.
std::string emojis(const Json& message) {
    std::string r;
    for (const auto& x : message["reactions"])
        r += x.value("auteur", "") + ":" + x.value("emoji", "") + " ";
    return r;
}

}  // namespace

TEST_F(MetaReel, ReactionsModificationsEtSuppressionsSansTour) {
    store().set_param("accuses_lecture", false);
    modele.texte("Nous regardons votre écran.");
    ecrit({TEL, ""}, "wamid.Q1", texte("Mon écran est cassé"));
    const long long question = sql("SELECT id FROM messages WHERE auteur = 'client'")[0]["id"];
    const long long reponse = sql("SELECT id FROM messages WHERE auteur = 'agent'")[0]["id"];
    // An empty `retouche` or `reactions` means that none is expected. The steps act on the same
    // two messages in turn, so each row describes what has accumulated, not the effect of its
    // event alone.
    struct Pas {
        const char* nom;
        Json corps;
        long long* cible;   // the message whose bubble changes
        const char* texte;  // its text afterwards
        const char* retouche;
        const char* reactions;
        const char* original;  // nullptr: none
    };
    // Copies that can be pointed to: `cible` is a pointer to a plain `long long`, and the two ids
    // above are const.
    long long q = question, r = reponse;
    // Reactions replace one another, and an empty emoji removes the current one. `original` is
    // fixed at the first edit: the second changes the text shown to "Juste la batterie" but still
    // keeps "Mon écran est cassé". The deletion keeps the last text on view and changes the label,
    // so the team does not lose what was written.
    const Pas pas[] = {
        {"reaction",
         {{"type", "reaction"}, {"reaction", {{"message_id", "wamid.Q1"}, {"emoji", "👍"}}}},
         &q,
         "Mon écran est cassé",
         "",
         "client:👍 ",
         nullptr},
        {"another reaction replaces it",
         {{"type", "reaction"}, {"reaction", {{"message_id", "wamid.Q1"}, {"emoji", "😮"}}}},
         &q,
         "Mon écran est cassé",
         "",
         "client:😮 ",
         nullptr},
        {"removal",
         {{"type", "reaction"}, {"reaction", {{"message_id", "wamid.Q1"}, {"emoji", ""}}}},
         &q,
         "Mon écran est cassé",
         "",
         "",
         nullptr},
        {"reaction to the agent's answer",
         {{"type", "reaction"},
          {"reaction", {{"message_id", "wamid.FAUX0001"}, {"emoji", "❤️"}}}},
         &r,
         "Nous regardons votre écran.",
         "",
         "client:❤️ ",
         nullptr},
        {"edit",
         {{"type", "edit"},
          {"edit",
           {{"original_message_id", "wamid.Q1"},
            {"message", {{"type", "text"}, {"text", {{"body", "Mon écran et la batterie"}}}}}}}},
         &q,
         "Mon écran et la batterie",
         "modifié",
         "",
         "Mon écran est cassé"},
        {"second edit keeps the first text",
         {{"type", "edit"},
          {"edit",
           {{"original_message_id", "wamid.Q1"},
            {"message", {{"type", "text"}, {"text", {{"body", "Juste la batterie"}}}}}}}},
         &q,
         "Juste la batterie",
         "modifié",
         "",
         "Mon écran est cassé"},
        {"deletion",
         {{"type", "revoke"}, {"revoke", {{"original_message_id", "wamid.Q1"}}}},
         &q,
         "Juste la batterie",
         "supprimé par le client",
         "",
         "Mon écran est cassé"},
    };
    int n = 0;
    for (const auto& p : pas) {
        // The number of model requests before the event; an unchanged number after it shows that
        // the event started no turn.
        const auto appels = modele.corps_messages().size();
        ecrit({TEL, ""}, "wamid.EV" + std::to_string(++n), p.corps);
        EXPECT_EQ(modele.corps_messages().size(), appels) << p.nom << ": no model call";
        EXPECT_EQ(graph.envois().size(), 1u) << p.nom << ": no answer";
        const Json api = Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body);
        EXPECT_EQ(api["messages"].size(), 2u) << p.nom << ": no message of its own";
        const Json m = vu(api, *p.cible);
        EXPECT_EQ(m.value("texte", ""), p.texte) << p.nom;
        // The API gives null, not an empty string, for a message that was not altered, hence the
        // conversion of the table's empty text.
        EXPECT_EQ(m["retouche"], *p.retouche ? Json(p.retouche) : Json(nullptr)) << p.nom;
        EXPECT_EQ(emojis(m), p.reactions) << p.nom;
        EXPECT_EQ(m["original"], p.original ? Json(p.original) : Json(nullptr)) << p.nom;
        // The live view redraws earlier bubbles from their marks.
        bool marque = false;
        for (const auto& x : api["marques"]) marque = marque || x["id"] == *p.cible;
        // The target must be listed when it has a label or a reaction and left out when it has
        // neither, as after the removal step. Dereferencing the strings tests their first
        // character, which is zero when they are empty.
        EXPECT_EQ(marque, *p.retouche || *p.reactions) << p.nom;
    }
    EXPECT_EQ(store().conversation(TEL).non_lus, 1) << "events are not unread messages";

    // An event on a message the console never had is still told.
    struct Inconnu {
        Json corps;
        const char* note;
    };
    const Inconnu inconnus[] = {
        {{{"type", "reaction"}, {"reaction", {{"message_id", "wamid.ZZ"}, {"emoji", "👍"}}}},
         "Le client a réagi par 👍 à un message que la console ne retrouve pas."},
        {{{"type", "edit"},
          {"edit",
           {{"original_message_id", "wamid.ZZ"},
            {"message", {{"type", "text"}, {"text", {{"body", "Nouveau"}}}}}}}},
         "Le client a modifié un message que la console ne retrouve pas. Nouveau texte : « Nouveau "
         "»"},
        {{{"type", "revoke"}, {"revoke", {{"original_message_id", "wamid.ZZ"}}}},
         "Le client a supprimé un message que la console ne retrouve pas."},
    };
    // With no bubble to change, each event becomes a note of its own, and the latest row must be
    // that note. The edit's note carries the new text, which would otherwise be lost.
    for (const auto& i : inconnus) {
        ecrit({TEL, ""}, "wamid.EV" + std::to_string(++n), i.corps);
        EXPECT_EQ(sql("SELECT texte FROM messages ORDER BY id DESC LIMIT 1")[0]["texte"], i.note);
    }
    // A repeated delivery changes nothing more.
    ecrit({TEL, ""}, "wamid.EV1",
          {{"type", "reaction"}, {"reaction", {{"message_id", "wamid.Q1"}, {"emoji", "👍"}}}});
    // "wamid.EV1" was the id of the first step. The one customer reaction left is the heart on the
    // agent's answer; applying the thumb a second time would put it back on the question and make
    // 2.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM reactions WHERE auteur = 'client'")[0]["n"], 1);
    EXPECT_EQ(graph.envois().size(), 1u);
}

TEST_F(MetaReel, TypeNonPrisEnChargeGardeSaMentionEtSaReponse) {
    store().set_param("accuses_lecture", false);
    modele.texte("Pouvez-vous nous l'écrire ?");
    // The message has no content the console can read, just errors. It is still a customer
    // writing, so it must be kept with a placeholder text and answered like any other.
    ecrit({TEL, ""}, "wamid.U1",
          {{"type", "unsupported"},
           {"errors",
            {{{"code", 131051},
              {"title", "Message type unknown"},
              {"message", "Message type unknown"},
              {"error_data", {{"details", "Message type is currently not supported."}}}}}}});
    EXPECT_EQ(graph.envois().size(), 1u) << "answered as before";
    // Comparing the whole table in id order fixes the sequence as well as the texts: the
    // placeholder, Meta's explanation, then the answer. The explanation comes in before the
    // agent's turn ends.
    EXPECT_EQ(
        sql("SELECT auteur, texte FROM messages ORDER BY id"),
        (Json{{{"auteur", "client"}, {"texte", "[Le client a envoyé un message non textuel]"}},
              {{"auteur", "systeme"},
               {"texte",
                "Meta signale : type de message non pris en charge par WhatsApp (code 131051)"}},
              {{"auteur", "agent"}, {"texte", "Pouvez-vous nous l'écrire ?"}}}));
}

TEST_F(MetaReel, ChangementDeNumeroEnregistreEtJamaisRepondu) {
    store().set_param("accuses_lecture", false);
    const std::string ancien = TEL, nouveau = "2250709999999", autre = "2250708888888";
    // The body text is the same for both types of change, even where it is the id that changed.
    // The notes expected below must therefore come from the type and the fields, not from that
    // sentence.
    auto systeme = [](const std::string& type, Json champs) {
        champs["type"] = type;
        champs["body"] = "User Awa changed number";
        return Json{{"type", "system"}, {"system", champs}};
    };
    struct Cas {
        const char* nom;
        Expediteur qui;
        Json corps;
        const char* telephone;  // the conversation's afterwards
        const char* user_id;
        const char* note;
    };
    // Must outlive the table: the first case keeps a pointer to its characters through `c_str()`.
    const std::string uid2 = std::string(UID) + "9";
    // The cases follow one another on the same conversation. The first moves it to the new number
    // and to the id ending in 9, the second restores UID while the number stays, and the third
    // names a number that is already taken. There the conversation keeps its number, since
    // adopting the other would mix two customers.
    const Cas cas[] = {
        {"number changed, new number given",
         {ancien, UID, ""},
         systeme("user_changed_number", {{"wa_id", nouveau}, {"user_id", uid2}}),
         "2250709999999",
         uid2.c_str(),
         "Le client a changé de numéro WhatsApp : +2250708123456 → +2250709999999. Les réponses "
         "partent vers le nouveau numéro."},
        {"user id changed",
         {"", uid2, ""},
         systeme("user_changed_user_id", {{"previous_user_id", uid2}, {"user_id", UID}}),
         "2250709999999",
         UID,
         "L'identifiant WhatsApp du client a changé : CI.15025763946558439 → "
         "CI.1502576394655843."},
        {"the new number already has its conversation",
         {nouveau, "", ""},
         systeme("user_changed_number", {{"wa_id", autre}}),
         "2250709999999",
         UID,
         "Le client a changé de numéro WhatsApp pour le +2250708888888, qui a déjà sa propre "
         "conversation : celle-ci garde l'ancien numéro."},
    };
    modele.texte("Bonjour !");
    ecrit({ancien, UID, ""}, "wamid.N0", texte("Bonjour"));
    // Gives the third case its obstacle: a conversation that already owns the number announced. It
    // is created after the first message, so the conversation under test has id 1, as the queries
    // below assume.
    store().ajouter(autre, Auteur::client, "Un autre client");
    int n = 0;
    for (const auto& c : cas) {
        const auto appels = modele.corps_messages().size();
        Json notif = notification(c.qui, "wamid.N" + std::to_string(++n), c.corps);
        notif["entry"][0]["changes"][0]["value"].erase("contacts");  // Meta sends none here
        ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, notif.dump()), 200) << c.nom;
        pipeline().attendre_arriere_plan();
        EXPECT_EQ(modele.corps_messages().size(), appels) << c.nom;
        // The single send is the answer to the opening greeting. A change of number is an
        // announcement by WhatsApp, not a question, so the count must not move.
        EXPECT_EQ(graph.envois().size(), 1u) << c.nom << ": never answered";
        const Json conv = sql("SELECT telephone, user_id FROM conversations WHERE id = 1")[0];
        EXPECT_EQ(conv["telephone"], c.telephone) << c.nom;
        EXPECT_EQ(conv["user_id"], c.user_id) << c.nom;
        EXPECT_EQ(sql("SELECT texte FROM messages WHERE conversation_id = 1 ORDER BY id DESC "
                      "LIMIT 1")[0]["texte"],
                  c.note)
            << c.nom;
    }
    // The team's next reply goes to the new number.
    ASSERT_EQ(nav->post("/c/" + nouveau + "/repondre", {{"texte", "Bien noté"}})->status, 302);
    EXPECT_EQ(derniere_envoi().value("to", ""), nouveau);
}

// ---- content kept and shown ----

TEST_F(MetaReel, ContenuGardeMontreEtLuParLAgent) {
    store().set_param("accuses_lecture", false);
    modele.texte("Bonjour !");
    ecrit({TEL, ""}, "wamid.C0", texte("Mon téléphone ne charge plus"));
    struct Cas {
        // `texte` is compared in full with the stored text, while `modele` is just a part to be
        // found in what the agent receives. The latter is looked up in dumped JSON, where a line
        // break is escaped, so the form's expected part is a single line of it.
        const char* nom;
        Json corps;
        const char* texte;   // stored and shown
        const char* modele;  // what the agent reads of it
        const char* note;    // the note stored after it, if any
        const char* carte;   // the console's map link, if any
    };
    // The rows cover variations in Meta's fields. Coordinates and quantities come as numbers or as
    // strings. A contact without a formatted name is named from its first and last names, and a
    // phone without a written form falls back on `wa_id`. An order line without a price omits the
    // parentheses, and the form's `flow_token` is not shown.
    const Cas cas[] = {
        {"location",
         {{"type", "location"},
          {"location",
           {{"latitude", 5.3599517},
            {"longitude", -4.0082563},
            {"name", "Boutique Plateau"},
            {"address", "Avenue Chardy, Abidjan"}}}},
         "[Position : Boutique Plateau, Avenue Chardy, Abidjan]",
         "[Position : Boutique Plateau, Avenue Chardy, Abidjan]",
         nullptr,
         "https://www.openstreetmap.org/?mlat=5.3599517&mlon=-4.0082563#map=17/5.3599517/"
         "-4.0082563"},
        {"location without a name",
         {{"type", "location"}, {"location", {{"latitude", "48.85"}, {"longitude", "2.35"}}}},
         "[Position : 48.85, 2.35]",
         "[Position : 48.85, 2.35]",
         nullptr,
         "https://www.openstreetmap.org/?mlat=48.85&mlon=2.35#map=17/48.85/2.35"},
        {"contact cards",
         {{"type", "contacts"},
          {"contacts",
           {{{"name", {{"formatted_name", "Koffi Yao"}, {"first_name", "Koffi"}}},
             {"phones",
              {{{"phone", "+225 07 01 02 03 04"}, {"wa_id", "2250701020304"}, {"type", "CELL"}},
               {{"phone", "+225 27 20 00 00 00"}, {"type", "WORK"}}}}},
            {{"name", {{"first_name", "Aya"}, {"last_name", "Koné"}}},
             {"phones", {{{"wa_id", "2250705060708"}}}}}}}},
         "[Contact : Koffi Yao, +225 07 01 02 03 04, +225 27 20 00 00 00 ; Aya Koné, "
         "2250705060708]",
         "Koffi Yao",
         nullptr,
         nullptr},
        {"flow answer",
         {{"type", "interactive"},
          {"interactive",
           {{"type", "nfm_reply"},
            {"nfm_reply",
             {{"name", "flow"},
              {"body", "Sent"},
              {"response_json",
               R"({"flow_token":"jeton-42","appareil":"iPhone 12","panne":["écran","batterie"],"urgent":true})"}}}}}},
         "[Formulaire rempli]\nappareil : iPhone 12\npanne : écran, batterie\nurgent : true",
         "appareil : iPhone 12",
         nullptr,
         nullptr},
        {"order",
         {{"type", "order"},
          {"order",
           {{"catalog_id", "CAT1"},
            {"text", "Livrable demain ?"},
            {"product_items",
             {{{"product_retailer_id", "ECRAN-IP12"},
               {"quantity", 1},
               {"item_price", 45000},
               {"currency", "XOF"}},
              {{"product_retailer_id", "VERRE"}, {"quantity", "2"}}}}}}},
         "[Commande : 1 × ECRAN-IP12 (45000 XOF) ; 2 × VERRE] Livrable demain ?",
         "1 × ECRAN-IP12",
         nullptr,
         nullptr},
        {"referral",
         {{"type", "text"},
          {"text", {{"body", "Je viens pour l'offre"}}},
          {"referral",
           {{"source_url", "https://fb.me/pub"},
            {"source_type", "ad"},
            {"source_id", "123"},
            {"headline", "Écran remplacé en 1 h"},
            {"body", "Offre de janvier"}}}},
         "Je viens pour l'offre",
         "Je viens pour l'offre",
         "Le client écrit depuis une publicité : « Écran remplacé en 1 h » (https://fb.me/pub)",
         nullptr},
    };
    int n = 0;
    for (const auto& c : cas) {
        modele.texte("Bien reçu.");
        ecrit({TEL, ""}, "wamid.C" + std::to_string(++n), c.corps);
        // Agent answers are left out, so the newest row is either the customer's message or the
        // note stored after it. Two rows are enough to hold both, and the greeting above
        // guarantees that there are two from the first case on.
        const Json derniers =
            sql("SELECT id, auteur, texte FROM messages WHERE auteur IN ('client', 'systeme') "
                "ORDER BY id DESC LIMIT 2");
        const Json client = derniers[0]["auteur"] == "client" ? derniers[0] : derniers[1];
        EXPECT_EQ(client["texte"], c.texte) << c.nom;
        if (c.note) {
            EXPECT_EQ(derniers[0]["texte"], c.note) << c.nom;
        } else {
            // Without an expected note, the customer's message must itself be the newest of the
            // two kinds, which shows that no stray note was added.
            EXPECT_EQ(derniers[0]["auteur"], "client") << c.nom;
        }
        const std::string lu = modele.corps_messages().back()["messages"].back().dump();
        EXPECT_NE(lu.find(c.modele), std::string::npos) << c.nom << ": " << lu;
        const Json m = vu(Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body),
                          client["id"]);
        EXPECT_EQ(m["carte"], c.carte ? Json(c.carte) : Json(nullptr)) << c.nom;
    }
    // The page shows the map link as a link.
    EXPECT_NE(nav->get(std::string("/c/") + TEL)->body.find("Voir sur la carte"),
              std::string::npos);
}

TEST_F(MetaReel, ReponseCiteeAuDessusDeSaBulleEtPourLAgent) {
    store().set_param("accuses_lecture", false);
    modele.texte("Votre écran sera prêt demain.");
    ecrit({TEL, ""}, "wamid.R1", texte("Mon écran ?"));
    struct Cas {
        const char* nom;
        const char* cite;  // Meta's id the reply quotes
        const char* auteur;
        const char* texte;
    };
    // The quoted author's label depends on whose message it is: "Agent" for the answer, and for
    // the customer the profile name "Awa" that `notification` sends. The first id is the fake's
    // for its first send, the second is the customer's own.
    const Cas cas[] = {
        {"quoting the agent's answer", "wamid.FAUX0001", "Agent", "Votre écran sera prêt demain."},
        {"quoting their own message", "wamid.R1", "Awa", "Mon écran ?"},
    };
    int n = 0;
    for (const auto& c : cas) {
        modele.texte("Oui, demain.");
        Json corps = texte("Demain à quelle heure ?");
        corps["context"] = {{"from", "2250700000001"}, {"id", c.cite}};
        // Adding 2 gives wamid.R2 and wamid.R3, which keeps clear of the wamid.R1 already used. A
        // repeated id would pass for the same message delivered again.
        ecrit({TEL, ""}, "wamid.R" + std::to_string(n + 2), corps);
        ++n;
        const std::string lu = modele.corps_messages().back()["messages"].back().dump();
        // The agent reads the quote as a prefix to the message, while the console checks below
        // want it in a separate `cite` with the text unchanged. The prefix is thus made for the
        // model and must not be stored in the message.
        EXPECT_NE(
            lu.find("[En réponse à : « " + std::string(c.texte) + " »] Demain à quelle heure ?"),
            std::string::npos)
            << c.nom << ": " << lu;
        const long long id =
            sql("SELECT id FROM messages WHERE auteur = 'client' ORDER BY id DESC "
                "LIMIT 1")[0]["id"];
        const Json m =
            vu(Json::parse(nav->get(std::string("/api/c/") + TEL + "/messages")->body), id);
        EXPECT_EQ(m["cite"], (Json{{"auteur_libelle", c.auteur}, {"texte", c.texte}})) << c.nom;
        EXPECT_EQ(m["texte"], "Demain à quelle heure ?") << c.nom;
    }
    // A quote of a message the console never had is a plain message.
    Json corps = texte("Et ça ?");
    corps["context"] = {{"from", "2250700000001"}, {"id", "wamid.INCONNU"}};
    modele.texte("Pardon ?");
    ecrit({TEL, ""}, "wamid.R9", corps);
    // The reply is kept with no quote at all, rather than being refused or pointing to a message
    // that does not exist.
    EXPECT_EQ(sql("SELECT cite_id FROM messages WHERE texte = 'Et ça ?'")[0]["cite_id"], nullptr);
}

TEST_F(MetaReel, ErreursDeMetaEnNoteJamaisRienPerdu) {
    store().set_param("accuses_lecture", false);
    const Json erreur = {{"code", 131000},
                         {"title", "Something went wrong"},
                         {"message", "Something went wrong"},
                         {"error_data", {{"details", "Unknown error"}}}};
    const std::string note =
        "Meta signale : erreur inconnue chez Meta : réessayez dans quelques "
        "minutes (code 131000)";
    // The errors sit beside the messages and statuses in the notification and do not name a
    // customer themselves. The flags say whether something else in the same notification does,
    // which decides if there is a conversation to put the note in.
    struct Cas {
        const char* nom;
        bool message;  // the change carries a customer message
        bool statut;   // ... or a status naming the customer
        bool note;     // the customer's conversation gets the note
    };
    const Cas cas[] = {
        {"errors of a notification with a message: a note after it", true, false, true},
        {"errors of a notification with a status: a note for its customer", false, true, true},
        {"errors that name no customer: logged, 200", false, false, false},
    };
    int n = 0;
    for (const auto& c : cas) {
        const std::string tel = std::string(TEL).substr(0, 11) + std::to_string(++n);
        modele.texte("Bonjour !");
        Json notif = notification({tel, ""}, "wamid.X" + std::to_string(n), texte("Bonjour"));
        auto& valeur = notif["entry"][0]["changes"][0]["value"];
        valeur["errors"] = {erreur};
        if (!c.message) valeur.erase("messages"), valeur.erase("contacts");
        // The status refers to an id that no send here received, so the customer can be found just
        // by `recipient_id`. The note must reach that number's conversation even though the status
        // matches nothing.
        if (c.statut)
            valeur["statuses"] = {{{"id", "wamid.FAUX9999"},
                                   {"status", "delivered"},
                                   {"timestamp", "1767520100"},
                                   {"recipient_id", tel}}};
        ASSERT_EQ(fakes::FauxGraph::notifier(app->port(), SECRET, notif.dump()), 200) << c.nom;
        pipeline().attendre_arriere_plan();
        const Json notes =
            sql("SELECT m.texte FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                "WHERE m.auteur = 'systeme' AND c.telephone = '" +
                tel + "'");
        if (!c.note) {
            EXPECT_TRUE(notes.empty()) << c.nom;
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << c.nom;
        EXPECT_EQ(notes[0]["texte"], note) << c.nom;
        const auto clients =
            sql("SELECT COUNT(*) AS n FROM messages m JOIN conversations c ON "
                "c.id = m.conversation_id WHERE m.auteur = 'client' AND "
                "c.telephone = '" +
                tel + "'")[0]["n"];
        // A status alone must not pass for something the customer wrote: its conversation holds
        // the note and 0 customer messages, against 1 when a message came with the errors.
        EXPECT_EQ(clients, c.message ? 1 : 0) << c.nom;
    }
}

// ---- the team quotes and reacts ----

TEST_F(MetaReel, LEquipeCiteEtReagit) {
    store().set_param("accuses_lecture", false);
    modele.texte("Un technicien va vous répondre.");
    ecrit({TEL, ""}, "wamid.T1", texte("Combien pour l'écran ?"));
    const long long question = sql("SELECT id FROM messages WHERE auteur = 'client'")[0]["id"];
    const std::string base = std::string("/c/") + TEL;

    // A reply quoting the customer's message.
    ASSERT_EQ(
        nav->post(base + "/repondre", {{"texte", "45 000 F"}, {"cite", std::to_string(question)}})
            ->status,
        302);
    Json envoi = derniere_envoi();
    // The form gives the console's own row number, but Meta must receive its own id for that
    // message. Sending the row number would quote nothing on the customer's phone.
    EXPECT_EQ(envoi["context"], (Json{{"message_id", "wamid.T1"}}));
    EXPECT_EQ(envoi["text"]["body"], "45 000 F");
    Json api = Json::parse(nav->get("/api" + base + "/messages")->body);
    EXPECT_EQ(api["messages"].back()["cite"],
              (Json{{"auteur_libelle", "Awa"}, {"texte", "Combien pour l'écran ?"}}));

    struct Pas {
        const char* nom;
        const char* emoji;
        std::optional<fakes::Reponse> meta;  // Meta's answer, when not a plain success
        int statut;                          // the page's answer
        const char* reactions;               // on the customer's message afterwards
        bool envoye;
    };
    // The steps share one message, so each result depends on the one before. When Meta refuses the
    // heart, the earlier 🙏 must come back instead of leaving no reaction. An empty emoji is a
    // valid removal and is sent, whereas "ok" gets 400 and nothing leaves.
    const Pas pas[] = {
        {"a reaction", "👍", std::nullopt, 302, "technicien:👍 ", true},
        {"another replaces it", "🙏", std::nullopt, 302, "technicien:🙏 ", true},
        {"refused by Meta: taken back", "❤️", refus_meta(131009, "Invalid parameter"), 302,
         "technicien:🙏 ", true},
        {"taken away", "", std::nullopt, 302, "", true},
        {"not an emoji", "ok", std::nullopt, 400, "", false},
    };
    for (const auto& p : pas) {
        const auto avant = graph.envois().size();
        if (p.meta) graph.suite("POST", ENVOIS, {*p.meta});
        auto r = nav->post(base + "/reagir/" + std::to_string(question), {{"emoji", p.emoji}});
        // The refused reaction still gets a 302, so the page's answer does not tell the team about
        // it. The restored emoji and the note counted after the loop do.
        ASSERT_EQ(r->status, p.statut)
            << p.nom << ": " << base << "/reagir/" << question << " " << r->body;
        pipeline().attendre_arriere_plan();
        // `envoye` says whether a request reached Meta, not whether it was accepted, so it is true
        // for the refused reaction as well.
        EXPECT_EQ(graph.envois().size() - avant, p.envoye ? 1u : 0u) << p.nom;
        if (p.envoye) {
            envoi = derniere_envoi();
            EXPECT_EQ(envoi["type"], "reaction") << p.nom;
            EXPECT_EQ(envoi["reaction"], (Json{{"message_id", "wamid.T1"}, {"emoji", p.emoji}}))
                << p.nom;
            EXPECT_EQ(envoi.value("to", ""), TEL) << p.nom;
        }
        api = Json::parse(nav->get("/api" + base + "/messages")->body);
        EXPECT_EQ(emojis(vu(api, question)), p.reactions) << p.nom;
    }
    // One note for the single refused reaction. The accepted ones and the rejected "ok" must leave
    // none.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM messages WHERE texte LIKE 'Réaction non envoyée sur "
                  "WhatsApp : %'")[0]["n"],
              1);
    // Quoting or reacting to what is not this conversation's is refused.
    store().ajouter("2250701111111", Auteur::client, "Autre");
    // A message of another customer, with a valid row number. The two requests below use it under
    // TEL's URL, so they must fail because it belongs elsewhere and not because it is missing: 404
    // for the quote, 400 for the reaction.
    const long long autre = sql("SELECT id FROM messages WHERE texte = 'Autre'")[0]["id"];
    EXPECT_EQ(
        nav->post(base + "/repondre", {{"texte", "x"}, {"cite", std::to_string(autre)}})->status,
        404);
    EXPECT_EQ(nav->post(base + "/reagir/" + std::to_string(autre), {{"emoji", "👍"}})->status, 400);
}
