// Message handling end to end: the WhatsApp webhook, recevoir and envoyer,
// the simulator, and the agent's configuration from the settings. Outside
// services are the in-process fakes on loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "agent/agent.h"
#include "commun/crypto.h"
#include "fakes/faux_atelier.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "fakes/serveur_local.h"
#include "horaires/horaires.h"
#include "sources/source.h"
#include "support_app.h"
#include "web/web.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

// lier_meta stores this as meta_secret and signature() uses it as the default key, so a body sent
// by poster is accepted unless a test changes one side.
constexpr const char* SECRET = "secret-de-l-app";
// Serves twice: the receiving number named in each notification, and the path segment of each
// message sent to the Graph API. A notification for another id, such as "999", is acknowledged and
// stores nothing.
constexpr const char* PHONE_ID = "109876543210";
constexpr const char* JETON_GRAPH = "jeton-graph-test";
constexpr const char* TEL = "2250708123456";

// Dereferences the parsed value unchecked, so the literal must be a valid "YYYY-MM-DD HH:MM:SS".
Instant a(const char* texte) {
    return *temps::lire(texte);
}
const Instant MERCREDI_10H = a("2025-03-05 10:00:00");  // team present
const Instant SAMEDI_14H = a("2025-03-08 14:00:00");    // closed until Monday 8:00

// Builds the value of the X-Hub-Signature-256 header: "sha256=" followed by the hex HMAC of the
// body. It covers the exact bytes, so a body signed and then re-serialised no longer matches, even
// with equal JSON content.
std::string signature(const std::string& corps, const std::string& secret = SECRET) {
    return "sha256=" + crypto::hmac_sha256_hex(secret, corps);
}

// One text message for notification(). Tests fill it by position, so the field order matters: id,
// number, text, profile name, which may be empty.
struct MsgMeta {
    std::string id, tel, texte, nom;
};

// The part shared by message and delivery-status notifications. phone_id says which business
// number the notification is for; the caller adds "messages" or "statuses" beside it.
Json valeur_meta(const std::string& phone_id) {
    return {
        {"messaging_product", "whatsapp"},
        {"metadata", {{"display_phone_number", "2250100000000"}, {"phone_number_id", phone_id}}}};
}

// Wraps one value in one change of one entry. Json::array is spelled out because a bare brace list
// around a Json can be taken as a copy or an object instead of a one-element array.
Json enveloppe(Json valeur) {
    Json changement = {{"field", "messages"}, {"value", std::move(valeur)}};
    Json entree = {{"id", "WABA1"}, {"changes", Json::array({changement})}};
    return {{"object", "whatsapp_business_account"}, {"entry", Json::array({entree})}};
}

// Signed bodies are compared byte for byte, so tests that deliver a notification twice keep the
// returned string and post it again. Several messages share one notification and one timestamp:
// only their position in the array gives their order.
std::string notification(const std::vector<MsgMeta>& msgs, const std::string& phone_id = PHONE_ID) {
    Json valeur = valeur_meta(phone_id);
    valeur["contacts"] = Json::array();
    valeur["messages"] = Json::array();
    for (const auto& m : msgs) {
        valeur["contacts"].push_back({{"profile", {{"name", m.nom}}}, {"wa_id", m.tel}});
        valeur["messages"].push_back({{"from", m.tel},
                                      {"id", m.id},
                                      {"timestamp", "1741170000"},
                                      {"type", "text"},
                                      {"text", {{"body", m.texte}}}});
    }
    return enveloppe(std::move(valeur)).dump();
}

// Reduces a conversation to its sequence of authors, so one comparison checks the number, the
// order and the origin of its messages.
std::vector<std::string> auteurs(const Json& messages) {
    std::vector<std::string> v;
    for (const auto& m : messages) v.push_back(m["auteur"]);
    return v;
}

// Holds a number busy, as a team reply being sent does, until destroyed.
class NumeroOccupe {
  public:
    // Returns only once the thread is inside pour_client, so the number is already held when the
    // test's next line runs. tel is copied into the thread; the pipeline is held by reference and
    // must outlive this object.
    NumeroOccupe(pipeline::Pipeline& pipeline, std::string tel)
        : fil_([this, &pipeline, tel] {
              pipeline.pour_client(Client(tel), [this] {
                  commence_.set_value();
                  liberation_.get_future().wait();
              });
          }) {
        commence_.get_future().wait();
    }
    // Releases before joining: the thread is blocked on liberation_, so the reverse order would
    // wait forever.
    ~NumeroOccupe() {
        liberation_.set_value();
        fil_.join();
    }

  private:
    // Declared before fil_ because members are built in declaration order and the thread uses both
    // promises as soon as it starts.
    std::promise<void> commence_, liberation_;
    std::thread fil_;
};

// The shop as the tests set it up: fake model, Graph API and workshop system,
// the workshop imposed as the repair-status source, a clock the test moves.
class Pipeline : public ::testing::Test {
  protected:
    void TearDown() override {
        app.reset();  // its background handlers end before the fakes go
    }

    // The environment the application reads at start: the fakes' addresses,
    // unless the test put others in `environnement` first.
    Environnement environnement_de_test() const {
        auto variables = environnement;
        // emplace leaves an existing key alone, which is what lets a test's own address win. The
        // map is copied first, so `environnement` keeps only what the test wrote.
        variables.emplace("ANTHROPIC_BASE_URL", modele.url());
        variables.emplace("VELK_WA_GRAPH_URL", graph.url());
        return Environnement(std::move(variables));
    }

    // imposer_atelier: the fake workshop stays the source; else the settings choose.
    // `dossier`, when given, outlives the application (a restart's).
    void demarrer(bool imposer_atelier = true, std::filesystem::path dossier = {}) {
        app::OptionsApp options;
        options.environnement = environnement_de_test();
        if (imposer_atelier)
            options.source =
                std::make_shared<sources::AtelierSource>(atelier.url(), "jeton-agent-test");
        // Captures the fixture, so the application must be gone before the fixture's members are.
        // Each reading is counted, which lets a test see that the code under test has taken the
        // time.
        options.horloge = [this] {
            lectures_horloge++;
            return Instant(std::chrono::seconds(maintenant.load()));
        };
        // The application reads its environment and source here: `environnement` must be filled
        // before demarrer, while settings written to the store afterwards still count.
        app = std::make_unique<test::AppTest>(std::move(options), std::move(dossier));
    }
    void regler_heure(Instant t) { maintenant = t.time_since_epoch().count(); }

    // Writes the settings straight into the store, so the application must have been started. With
    // avec_envoi false the webhook can check signatures but has no phone id or token to send with.
    void lier_meta(bool avec_envoi = true) {
        store().set_param("meta_secret", SECRET);
        if (!avec_envoi) return;
        store().set_param("meta_phone_id", PHONE_ID);
        store().set_param("meta_jeton", JETON_GRAPH);
    }
    // Without this call the agent has no key: a customer's first message then gets the waiting
    // message and the conversation goes to the team. Several tests rely on that to do without a
    // scripted model.
    void activer_agent() { app->app().agent()->definir_cle("cle-test"); }

    // Leaving out `sig` signs the body as sent. The result is empty when the HTTP exchange itself
    // failed, hence the ASSERT_TRUE in tests before they read the status.
    httplib::Result poster(const std::string& corps, std::optional<std::string> sig = {},
                           httplib::Headers entetes = {}) {
        httplib::Client client("127.0.0.1", app->port());
        entetes.emplace("X-Hub-Signature-256", sig ? *sig : signature(corps));
        return client.Post("/webhook/meta", entetes, corps, "application/json");
    }
    // Runs SQL on the database from outside the store (a trigger that refuses writes).
    void executer(const char* sql) {
        // Opens a second connection to the same file. A trigger is part of the database schema, so
        // one created here also applies to the application's own writes, until it is dropped.
        sqlite3* db = nullptr;
        // A failed ASSERT leaves this helper only; the test that called it goes on, already marked
        // as failed.
        ASSERT_EQ(sqlite3_open(store().chemin().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    // Waits for the webhook's background handlers.
    void attendre() { app->app().contexte().pipeline->attendre_arriere_plan(); }

    // Inside `pipeline::`, name lookup considers only namespaces and types, so this method does
    // not hide the namespace. The qualifier also keeps the class apart from this fixture, itself
    // called Pipeline.
    pipeline::Pipeline& pipeline() { return *app->app().contexte().pipeline; }
    store::Store& store() { return app->store(); }
    Json messages(const std::string& tel = TEL) { return store().messages(tel); }
    std::vector<fakes::RequeteRecue> envois() { return graph.envois(); }

    // Read when the application starts; an entry added after demarrer changes nothing for the
    // application already running.
    std::map<std::string, std::string, std::less<>> environnement;
    fakes::FauxModele modele;
    fakes::FauxGraph graph;
    fakes::FauxAtelier atelier;
    // Seconds since the epoch. Atomic because the application's threads read the clock while the
    // test moves it.
    std::atomic<Instant::rep> maintenant{MERCREDI_10H.time_since_epoch().count()};
    // A test compares two values of this counter to learn that a call running on another thread
    // has read the time.
    std::atomic<int> lectures_horloge{0};
    // Null until demarrer, so the accessors above may be used only after it. Declared last, it
    // would also be destroyed before the fakes it talks to.
    std::unique_ptr<test::AppTest> app;
};

// ---- webhook ----

TEST_F(Pipeline, NotificationSigneeStockeeRepondueAvecSuiviEtEnvoyee) {
    demarrer();
    lier_meta();
    activer_agent();
    atelier.repondre_json(TEL, R"({"client_connu": true, "prenom": "Aminata", "reparations":
        [{"reference": "VLK-A7K2", "statut_libelle": "Prete a recuperer"}]})");
    // Two scripted answers for one turn: the first asks for the tool, the second, given once the
    // tool's result is back, is the text sent to the customer. Hence two model calls below.
    modele.outil("suivi_reparation", {{"reference", "VLK-A7K2"}})
        .texte("Bonne nouvelle Aminata : votre téléphone est prêt.");

    auto r = poster(notification({{"wamid.1", TEL, "Où en est ma réparation VLK-A7K2 ?", "Ami"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    // The webhook answers before the turn is over, so nothing about the agent's answer may be
    // checked before this wait.
    attendre();

    auto conv = store().conversation(TEL);
    EXPECT_EQ(conv.canal, Canal::whatsapp);
    // The notification's profile name was "Ami", so "Aminata" can only come from the workshop's
    // answer.
    EXPECT_EQ(conv.prenom, "Aminata") << "the workshop's first name, learnt during the turn";
    auto msgs = messages();
    EXPECT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "agent"}));
    EXPECT_EQ(msgs[0]["texte"], "Où en est ma réparation VLK-A7K2 ?");

    // The tool read the workshop for the writing number, and its answer reached the model.
    ASSERT_EQ(atelier.requetes().size(), 1u);
    // The model's tool call gave a reference but no telephone: the number asked of the workshop is
    // that of the conversation.
    EXPECT_EQ(atelier.derniere().query.find("telephone")->second, TEL);
    auto appels = modele.corps_messages();
    ASSERT_EQ(appels.size(), 2u);
    // The last message of the second call is where the tool's result goes back to the model.
    EXPECT_NE(appels[1]["messages"].back().dump().find("Prete a recuperer"), std::string::npos);

    auto envoyes = envois();
    ASSERT_EQ(envoyes.size(), 1u);
    EXPECT_EQ(envoyes[0].methode, "POST");
    EXPECT_EQ(envoyes[0].chemin, std::string("/v23.0/") + PHONE_ID + "/messages");
    EXPECT_EQ(envoyes[0].entete("Authorization"), std::string("Bearer ") + JETON_GRAPH);
    // Compared whole, so an extra or missing field in the request to the Graph API fails the test
    // as a wrong value would.
    Json attendu = {
        {"messaging_product", "whatsapp"},
        {"recipient_type", "individual"},
        {"to", TEL},
        {"type", "text"},
        {"text",
         {{"preview_url", false}, {"body", "Bonne nouvelle Aminata : votre téléphone est prêt."}}}};
    EXPECT_EQ(Json::parse(envoyes[0].corps), attendu);
}

// The two posts carry the same message id. The repeat is also answered 200 but adds no message and
// starts no turn, so the single scripted answer is enough.
TEST_F(Pipeline, MemeNotificationDeuxFoisTraiteeUneFois) {
    demarrer();
    lier_meta();
    activer_agent();
    modele.texte("Bonjour !");
    auto corps = notification({{"wamid.double", TEL, "Bonjour", ""}});
    for (int i = 0; i < 2; ++i) {
        auto r = poster(corps);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    attendre();
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "agent"}));
    EXPECT_EQ(modele.corps_messages().size(), 1u);
    EXPECT_EQ(envois().size(), 1u);
}

// A model that holds each call until another number's call is in flight too,
// and records which customer messages were being answered at the same time.
class ModeleConcurrent {
  public:
    // Each call adds its label to en_cours_, waits for company, answers, then removes the label.
    // Expected run for A-1, B-1, A-2: two calls of different numbers meet and raise max_ to 2, and
    // the third, arriving as commences_ reaches 3, passes without waiting.
    ModeleConcurrent() {
        serveur_.serveur().Post("/v1/messages", [this](const auto& req, auto& res) {
            std::string etiquette = etiquette_de(Json::parse(req.body));
            {
                std::unique_lock verrou(m_);
                en_cours_.insert(etiquette);
                ++commences_;
                max_ = std::max(max_, en_cours_.size());
                // Latched: once two calls for number A have overlapped, it stays true whatever
                // follows.
                if (en_cours_.count("A-1") && en_cours_.count("A-2")) meme_numero_ = true;
                // Wakes the call already waiting, for which this one may be the second in flight.
                // The wait is bounded at 10 s, so a pipeline that answered one number at a time
                // would fail on max() instead of hanging.
                cv_.notify_all();
                // The last call has nobody left to wait for.
                cv_.wait_for(verrou, 10s,
                             [this] { return en_cours_.size() >= 2 || commences_ == 3; });
            }
            // A complete answer in the shape of the Messages API, ending the turn. The label is
            // echoed in the text so that the test can tell which message each stored answer
            // belongs to.
            Json m = {{"id", "msg_c"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", "faux"},
                      {"content", Json::array({{{"type", "text"}, {"text", "Vu " + etiquette}}})},
                      {"stop_reason", "end_turn"},
                      {"stop_sequence", nullptr},
                      {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
            std::this_thread::sleep_for(50ms);  // leaves room for an overlap that must not happen
            {
                // Removed only after the pause above, so a second call for the same number
                // starting too early would still find this label present.
                std::lock_guard verrou(m_);
                en_cours_.erase(etiquette);
            }
            res.set_content(m.dump(), "application/json");
        });
        // Started only once the route is registered, so no request can find the server without its
        // handler.
        serveur_.demarrer();
    }
    std::string url() const { return serveur_.url(); }
    // Locked because the handler writes these values on the server's threads.
    std::size_t max() {
        std::lock_guard v(m_);
        return max_;
    }
    bool meme_numero() {
        std::lock_guard v(m_);
        return meme_numero_;
    }

  private:
    // Looks at the last message only: a request also carries the conversation so far, so the call
    // for A-2 contains A-1 as well.
    static std::string etiquette_de(const Json& corps) {
        std::string dernier = corps["messages"].back().dump();
        for (auto e : {"A-1", "A-2", "B-1"})
            if (dernier.find(e) != std::string::npos) return e;
        return "?";
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::multiset<std::string> en_cours_;
    int commences_ = 0;
    std::size_t max_ = 0;
    bool meme_numero_ = false;
    // Declared last so that it is destroyed first: its handler uses the mutex, the condition
    // variable and the counters above.
    fakes::ServeurLocal serveur_;
};

TEST_F(Pipeline, DeuxNumerosEnParalleleUnNumeroAlaFois) {
    ModeleConcurrent concurrent;
    // Set before demarrer so that environnement_de_test keeps it in place of the usual fake's
    // address.
    environnement["ANTHROPIC_BASE_URL"] = concurrent.url();
    demarrer();
    lier_meta();
    activer_agent();
    const std::string A = "33612345678", B = "33687654321";
    // The two messages of A are separated by B's, in one notification. That gives the pipeline
    // both chances to go wrong: running A-1 and A-2 together, or keeping B-1 back behind A.
    auto r = poster(notification(
        {{"wamid.a1", A, "A-1", ""}, {"wamid.b1", B, "B-1", ""}, {"wamid.a2", A, "A-2", ""}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    attendre();

    EXPECT_EQ(concurrent.max(), 2u) << "the two numbers are answered at the same time";
    EXPECT_FALSE(concurrent.meme_numero()) << "one number's messages are answered one at a time";
    // Both stored at once; each turn answers its own message, in order.
    auto msgs = messages(A);
    // Two "client" entries before the first answer show that the whole notification is stored
    // before the turns run.
    EXPECT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "client", "agent", "agent"}));
    EXPECT_EQ(msgs[2]["texte"], "Vu A-1");
    EXPECT_EQ(msgs[3]["texte"], "Vu A-2");
    EXPECT_EQ(auteurs(messages(B)), (std::vector<std::string>{"client", "agent"}));
    // The application must end here: `concurrent` is a local and is destroyed before TearDown,
    // which would otherwise be the first to stop the application using it.
    app.reset();
}

TEST_F(Pipeline, NotificationsRefuseesOuSansMessage) {
    demarrer();
    const std::string bon = notification({{"wamid.r", TEL, "Bonjour", ""}});
    // A notification with delivery statuses and no "messages" key at all.
    Json statuts = valeur_meta(PHONE_ID);
    statuts["statuses"] = Json::array(
        {{{"id", "wamid.s"}, {"status", "delivered"}, {"recipient_id", TEL}, {"timestamp", "1"}}});
    const std::string livraison = enveloppe(statuts).dump();
    // Same content, other bytes.
    const std::string indente = Json::parse(bon).dump(1);
    // Json keeps the order in which keys were inserted while nlohmann::json sorts them, so this
    // round trip gives the same content with a different signature.
    const std::string reordonne = nlohmann::json::parse(bon).dump();  // keys sorted

    struct Cas {
        const char* nom;
        bool secret_stocke;
        std::string corps;
        // Three states: no value means a correct signature of the body, an empty string means no
        // header, and other text is sent as it is.
        std::optional<std::string> signature;  // empty: signed as sent
        int statut;
    };
    // The malformed bodies are correctly signed, so their 400 comes from the content and not from
    // the signature. An empty body, a status report or a message for another number is
    // acknowledged with 200, there being nothing to store.
    const std::vector<Cas> cas = {
        {"aucun secret enregistré", false, bon, signature(bon), 403},
        {"sans en-tête de signature", true, bon, std::string(), 403},
        {"signé avec un autre secret", true, bon, signature(bon, "autre"), 403},
        {"réencodé après signature (blanc ajouté)", true, bon + " ", signature(bon), 403},
        {"réencodé après signature (mise en forme)", true, indente, signature(bon), 403},
        {"réencodé après signature (clés réordonnées)", true, reordonne, signature(bon), 403},
        {"pas du JSON", true, "{pas du json", {}, 400},
        {"un tableau JSON", true, "[1, 2]", {}, 400},
        {"corps vide", true, "", {}, 200},
        {"seulement des statuts de livraison", true, livraison, {}, 200},
        {"pour un autre numéro",
         true,
         notification({{"wamid.x", TEL, "Bonjour", ""}}, "999"),
         {},
         200},
    };
    for (const auto& c : cas) {
        // Both settings are written again for each row because the rows share one application and
        // one database.
        store().set_param("meta_secret", c.secret_stocke ? SECRET : "");
        store().set_param("meta_phone_id", PHONE_ID);
        auto sig = c.signature ? *c.signature : signature(c.corps);
        httplib::Client client("127.0.0.1", app->port());
        httplib::Headers h;
        if (!sig.empty()) h.emplace("X-Hub-Signature-256", sig);
        auto r = client.Post("/webhook/meta", h, c.corps, "application/json");
        ASSERT_TRUE(r) << c.nom;
        EXPECT_EQ(r->status, c.statut) << c.nom;
        // Waits before looking at the store, so that work wrongly started in the background would
        // show up in this row and not in a later one.
        attendre();
        EXPECT_TRUE(store().conversations().empty()) << c.nom;
    }
    EXPECT_TRUE(modele.requetes().empty());
    EXPECT_TRUE(graph.requetes().empty());
}

TEST_F(Pipeline, WebhookIgnoreLaSessionEtLeJetonDeLaConsole) {
    demarrer();
    lier_meta();
    test::Navigateur nav(*app);
    nav.connecter_admin();
    auto corps = notification({{"wamid.nav", TEL, "Bonjour", ""}});
    // A genuine console cookie, without the X-Jeton header that the simulator's own requests
    // carry.
    auto r = poster(corps, {}, {{"Cookie", nav.cookie()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "only the signature decides";
    attendre();
    EXPECT_EQ(messages().size(), 2u);  // the message and the waiting message (no key)
}

TEST_F(Pipeline, VerificationDuWebhook) {
    demarrer();
    struct Cas {
        const char* verif;
        std::string requete;
        int statut;
    };
    // The challenge is echoed only for mode "subscribe" with the stored token. In the last row
    // both the setting and the parameter are empty: equal strings, yet refused, because an
    // installation with no token must not verify just anyone.
    const std::vector<Cas> cas = {
        {"verif-123", "hub.mode=subscribe&hub.verify_token=verif-123&hub.challenge=1234567890",
         200},
        {"verif-123", "hub.mode=unsubscribe&hub.verify_token=verif-123&hub.challenge=1", 403},
        {"verif-123", "hub.mode=subscribe&hub.verify_token=verif-124&hub.challenge=1", 403},
        {"verif-123", "hub.mode=subscribe&hub.challenge=1", 403},
        {"", "hub.mode=subscribe&hub.verify_token=&hub.challenge=1", 403},
    };
    for (const auto& c : cas) {
        store().set_param("meta_verif", c.verif);
        httplib::Client client("127.0.0.1", app->port());
        auto r = client.Get("/webhook/meta?" + c.requete);
        ASSERT_TRUE(r) << c.requete;
        EXPECT_EQ(r->status, c.statut) << c.requete;
        if (c.statut == 200) {
            EXPECT_EQ(r->body, "1234567890");
            // rfind with position 0 tests the prefix only, so a charset after the type is
            // accepted.
            EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
        }
    }
}

TEST_F(Pipeline, CompteDeMetaNoteSansReponseMaisSimulateurRepond) {
    demarrer();
    lier_meta();
    // The pipeline recognises this number as Meta's own account. Messages it sends through the
    // webhook are kept with a note, and start no turn.
    const std::string meta = "16465894168";
    poster(notification({{"wamid.meta", meta, "Votre numéro est vérifié", "Meta"}}));
    attendre();
    auto msgs = messages(meta);
    ASSERT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "systeme"}));
    EXPECT_EQ(msgs[1]["texte"], "Notification de Meta : l'agent ne répond pas à ce compte.");
    EXPECT_EQ(store().conversation(meta).etat, EtatConversation::agent) << "no turn, no hand-off";
    EXPECT_TRUE(graph.requetes().empty());

    // Typed in the simulator, the same number gets an ordinary turn.
    EXPECT_TRUE(app->app().recevoir(meta, "Bonjour").repondu);
    // "auto" because this test sets no key: the ordinary turn ends with the waiting message.
    EXPECT_EQ(auteurs(messages(meta)).back(), "auto");
}

TEST_F(Pipeline, ConversationAvecLEquipeStockeeSansReponse) {
    demarrer();
    lier_meta();
    activer_agent();
    // Done before the message arrives, so the webhook finds a conversation that already belongs to
    // the team.
    store().passer_a_humain(TEL, "demande_humain", "Veut parler à quelqu'un", Urgence::normale);
    // Read after the hand-over, so the check below counts only what the new message adds.
    long long non_lus = store().conversation(TEL).non_lus;
    poster(notification({{"wamid.h", TEL, "Toujours là ?", ""}}));
    attendre();
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client"}));
    EXPECT_EQ(store().conversation(TEL).non_lus, non_lus + 1);
    EXPECT_TRUE(modele.requetes().empty());
    EXPECT_TRUE(graph.requetes().empty());
    // A default BilanTour means neither answered nor handed over. recevoir stores the message in
    // this state but gives it no turn.
    EXPECT_EQ(app->app().recevoir(TEL, "Allô ?"), pipeline::BilanTour{});
}

TEST_F(Pipeline, EnvoiRefuseEchoueSurLeMessageWhatsAppNonConfigureDevientUneNote) {
    demarrer();
    // The error applies to the exact send path built from PHONE_ID. No key is set, so the text
    // that Meta refuses is the waiting message.
    graph.erreur("POST", std::string("/") + PHONE_ID + "/messages", 400, 131047,
                 "Re-engagement message", "Plus de 24 heures depuis le dernier message");
    struct Cas {
        bool configure;
        std::string tel;
    };
    // A different number for each case: after the first message the conversation is with the team,
    // and a second one would get no answer to send.
    for (const auto& c : {Cas{true, "33600000001"}, Cas{false, "33600000002"}}) {
        store().set_param("meta_phone_id", c.configure ? PHONE_ID : "");
        store().set_param("meta_jeton", c.configure ? JETON_GRAPH : "");
        store().set_param("meta_secret", SECRET);
        poster(notification({{"wamid." + c.tel, c.tel, "Bonjour", ""}}));
        attendre();
        auto msgs = messages(c.tel);
        const auto envois_conv = store().envois(c.tel);
        if (c.configure) {
            // Refused: the failure shows on the waiting message, with no note besides.
            EXPECT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "auto"}));
            ASSERT_EQ(envois_conv.size(), 1u);
            EXPECT_EQ(envois_conv[0].etat, "echec");
            const std::string& raison = envois_conv[0].raison;
            EXPECT_NE(raison.find("(code 131047)"), std::string::npos) << raison;
            // The reason is kept with the message, so it must not carry the access token used for
            // the request.
            EXPECT_EQ(raison.find(JETON_GRAPH), std::string::npos);
        } else {
            // Never tried: the note alone says so.
            ASSERT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "auto", "systeme"}));
            EXPECT_EQ(msgs[2]["texte"], "Non envoyé : WhatsApp (Meta) n'est pas configuré.");
            EXPECT_TRUE(envois_conv.empty());
        }
    }
    // Only the configured case reached the Graph API; the other was stopped before any request.
    EXPECT_EQ(envois().size(), 1u);
}

TEST_F(Pipeline, NumeroDuSimulateurQuiEcritEnsuiteSurWhatsApp) {
    demarrer();
    lier_meta();
    activer_agent();
    // Used in the order of the three messages below: simulator, webhook, simulator again.
    modele.texte("Bonjour, que puis-je faire ?").texte("C'est noté.").texte("Avec plaisir.");
    EXPECT_TRUE(app->app().recevoir(TEL, "Essai depuis le simulateur").repondu);
    // The channel moves from simulator to WhatsApp when the number writes there, and does not move
    // back when the simulator is used later.
    EXPECT_EQ(store().conversation(TEL).canal, Canal::simulateur);
    EXPECT_TRUE(envois().empty()) << "a number that never wrote on WhatsApp is sent nothing";

    poster(notification({{"wamid.w", TEL, "Message WhatsApp", "Awa"}}));
    attendre();
    EXPECT_EQ(store().conversation(TEL).canal, Canal::whatsapp);
    // The agent read the simulator's exchange as history.
    EXPECT_NE(modele.corps_messages()[1]["messages"].dump().find("Essai depuis le simulateur"),
              std::string::npos);
    // Only the answer to the WhatsApp message has gone out; the earlier simulator answer is not
    // sent afterwards.
    ASSERT_EQ(envois().size(), 1u);

    // The simulator now writes into the WhatsApp conversation, and its answer goes out.
    app->app().recevoir(TEL, "Encore un essai");
    EXPECT_EQ(store().conversation(TEL).canal, Canal::whatsapp);
    ASSERT_EQ(envois().size(), 2u);
    EXPECT_EQ(Json::parse(envois()[1].corps)["text"]["body"], "Avec plaisir.");
}

TEST_F(Pipeline, ReponseDuWebhookNAttendPasLeModele) {
    demarrer();
    lier_meta();
    activer_agent();
    // The model answers only once the webhook has: a webhook that waited
    // for the turn would get no answer before its client gave up.
    std::promise<void> liberation;
    // The fake keeps its answer until `liberation` is set, which freezes the turn at a known
    // point.
    modele.retenu(liberation.get_future().share(), "Enfin une réponse.");
    auto r = poster(notification({{"wamid.lent", TEL, "Bonjour", ""}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    for (const auto& m : messages()) EXPECT_NE(m["auteur"], "agent") << "answered before the model";
    // Must come before attendre(): the background turn cannot end while the model is held.
    liberation.set_value();
    attendre();
    EXPECT_EQ(auteurs(messages()).back(), "agent");
}

TEST_F(Pipeline, NumeroOccupeStockeAussitotRepondEnsuiteSansRetarderLesAutres) {
    demarrer();
    lier_meta();
    activer_agent();
    for (auto texte : {"Réponse 1", "Réponse 2", "Réponse 3"}) modele.texte(texte);
    const std::string autre = "33611111111";
    {
        // While this object lives, TEL's turns cannot run, though its messages can still be
        // stored.
        NumeroOccupe occupe(pipeline(), TEL);
        ASSERT_EQ(poster(notification(
                             {{"wamid.o1", TEL, "Bonjour", ""}, {"wamid.o2", TEL, "Encore", ""}}))
                      ->status,
                  200);
        ASSERT_EQ(poster(notification({{"wamid.o3", autre, "Salut", ""}}))->status, 200);
        EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "client"}))
            << "stored before the 200, answered once the number is free";
        // Polls with a limit instead of calling attendre(), which would also wait for TEL's turns;
        // those are blocked until the end of this block.
        auto limite = std::chrono::steady_clock::now() + 10s;
        while (messages(autre).size() < 2 && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(auteurs(messages(autre)), (std::vector<std::string>{"client", "agent"}));
    }
    // Possible only here: leaving the block has freed the number, so its two turns can finish.
    attendre();
    EXPECT_EQ(auteurs(messages()),
              (std::vector<std::string>{"client", "client", "agent", "agent"}));
    // Each turn saw its own message last, and the second saw the first answer.
    auto appels = modele.corps_messages();
    ASSERT_EQ(appels.size(), 3u);
    std::vector<std::string> derniers;
    // Content of the last message of each request, that is, the message the turn is answering.
    for (const auto& corps : appels) derniers.push_back(corps["messages"].back()["content"]);
    // Compares endings, because the content carries other text on the lines before the customer's
    // words. Searching all the calls also avoids relying on their order across numbers.
    auto contient = [&](const std::string& fin) {
        return std::any_of(derniers.begin(), derniers.end(),
                           [&](const std::string& d) { return d.ends_with(fin); });
    };
    EXPECT_TRUE(contient("\nBonjour"));
    EXPECT_TRUE(contient("\nEncore"));
}

// ---- durable intake ----

TEST_F(Pipeline, MemeIdAvantEtApresUnRedemarrageStockeUneFois) {
    // The random suffix keeps simultaneous or interrupted runs from sharing a database. As the
    // test supplies the directory, it also removes it.
    auto dossier = std::filesystem::temp_directory_path() / ("velk-test-" + crypto::hasard_hex(6));
    std::filesystem::create_directories(dossier);
    demarrer(true, dossier);
    lier_meta();
    const auto corps = notification({{"wamid.unique", TEL, "Bonjour", ""}});
    ASSERT_EQ(poster(corps)->status, 200);
    attendre();
    app.reset();  // the program stops before it starts again
    // Starts with default options on the same directory. The webhook still accepts the signature,
    // and still knows the message id, because both the secret and the messages are in the
    // database.
    app = std::make_unique<test::AppTest>(app::OptionsApp{}, dossier);
    ASSERT_EQ(poster(corps)->status, 200);
    attendre();
    // The second delivery adds neither a message nor a second waiting message.
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "auto"}));
    std::filesystem::remove_all(dossier);
}

TEST_F(Pipeline, CommitRefuseRepond503EtNeLaisseRien) {
    demarrer();
    lier_meta();
    // Refuses only the second message of the notification. RAISE(ABORT) undoes just the failing
    // statement, so if the first message is gone too, it is because the store rolls back the whole
    // notification.
    executer(
        "CREATE TRIGGER refus BEFORE INSERT ON messages WHEN NEW.texte = 'Deuxième' "
        "BEGIN SELECT RAISE(ABORT, 'refus'); END");
    const auto corps =
        notification({{"wamid.p1", TEL, "Premier", ""}, {"wamid.p2", TEL, "Deuxième", ""}});
    auto r = poster(corps);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << "Meta delivers it again";
    attendre();
    EXPECT_TRUE(store().conversations().empty()) << "nothing half-written";

    executer("DROP TRIGGER refus");
    // The same body now goes through: the failed attempt must not have left its ids recorded, or
    // the messages would be taken for repeats and lost.
    ASSERT_EQ(poster(corps)->status, 200);
    attendre();
    // Without a key the first turn hands over; the second message then waits for the team.
    auto msgs = messages();
    ASSERT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "client", "auto"}));
    EXPECT_EQ(msgs[0]["texte"], "Premier");
}

TEST_F(Pipeline, LivraisonRepeteeDonneUneFoisSonTourAuMessageQuiLAttend) {
    demarrer();
    lier_meta();
    activer_agent();
    // Stored with its turn waiting and the turn never run: Meta was answered
    // 503 because the sync after the commit failed.
    store().recevoir({TEL, "Bonjour", "", true, "wamid.r", true});
    // Holds the turn open so that the next delivery arrives while it is running.
    std::promise<void> liberation;
    modele.retenu(liberation.get_future().share(), "Bonjour !");
    const auto corps = notification({{"wamid.r", TEL, "Bonjour", ""}});
    ASSERT_EQ(poster(corps)->status, 200);
    // Waits until the model has received the request, which proves the first delivery started the
    // pending turn. attendre() cannot be used here, as the model is still held.
    auto limite = std::chrono::steady_clock::now() + 10s;
    while (modele.requetes().empty() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(5ms);
    // Delivered again while that turn runs, then once it answered: nothing more.
    ASSERT_EQ(poster(corps)->status, 200);
    liberation.set_value();
    attendre();
    ASSERT_EQ(poster(corps)->status, 200);
    attendre();
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "agent"}));
    EXPECT_EQ(modele.requetes().size(), 1u);
    EXPECT_EQ(envois().size(), 1u);
    // A finished turn must leave the waiting list, or a later delivery or restart would run it
    // again.
    EXPECT_TRUE(store().tours_en_attente().empty());
}

TEST_F(Pipeline, TourJamaisFaitReprisAuDemarrageOuConfieALEquipe) {
    // A database left by a run stopped before two turns: one message five
    // minutes old, one two hours old.
    auto dossier = std::filesystem::temp_directory_path() / ("velk-test-" + crypto::hasard_hex(6));
    std::filesystem::create_directories(dossier);
    {
        // The store keeps a reference to this variable through its clock, so changing t between
        // two writes dates the messages differently: 9:55, then 8:00. The block closes the store
        // before the application opens the same file.
        Instant t = MERCREDI_10H - 5min;
        store::Store avant((dossier / "whatsapp.db").string(), [&] { return t; });
        avant.recevoir({"33611111111", "Récent", "", true, "wamid.recent", true});
        t = MERCREDI_10H - 2h;
        avant.recevoir({"33622222222", "Ancien", "", true, "wamid.ancien", true});
        // Saved with the messages so that the restarted application has an active agent without
        // any call from the test.
        avant.set_param("cle_api", "cle-test");
    }
    // A single answer is scripted: only the recent message is expected to get a turn.
    modele.texte("Pardon pour l'attente !");
    app::OptionsApp options;
    options.environnement = environnement_de_test();
    options.horloge = [this] { return Instant(std::chrono::seconds(maintenant.load())); };
    app = std::make_unique<test::AppTest>(std::move(options), dossier);
    attendre();

    auto recent = messages("33611111111");
    // At least two: WhatsApp is not configured in this database, so a note saying the answer was
    // not sent may follow it.
    ASSERT_GE(recent.size(), 2u);
    EXPECT_EQ(recent[1]["auteur"], "agent");
    EXPECT_EQ(recent[1]["texte"], "Pardon pour l'attente !");
    auto ancien = messages("33622222222");
    // At 10:00 the five-minute-old message is still answered, while the two-hour-old one goes to
    // the team with a note and no text to the customer.
    ASSERT_EQ(auteurs(ancien), (std::vector<std::string>{"client", "systeme"}));
    EXPECT_EQ(ancien[1]["texte"],
              "Le programme s'est arrêté avant que l'agent ne réponde à ce message : "
              "il attend une réponse de l'équipe.");
    auto conv = store().conversation("33622222222");
    EXPECT_EQ(conv.etat, EtatConversation::humain);
    EXPECT_EQ(conv.resume, "Message resté sans réponse de l'agent après un arrêt du programme.");
    EXPECT_EQ(modele.corps_messages().size(), 1u);
    EXPECT_TRUE(store().tours_en_attente().empty());
    app.reset();
    std::filesystem::remove_all(dossier);
}

TEST_F(Pipeline, TourEnEchecInattenduFinitEnSecoursEtChezLEquipe) {
    demarrer();
    lier_meta();
    activer_agent();
    // The transfer tool's write fails: the turn throws a database error.
    executer(
        "CREATE TRIGGER refus BEFORE INSERT ON evenements WHEN NEW.motif = 'prix_ou_negociation' "
        "BEGIN SELECT RAISE(ABORT, 'refus'); END");
    // The reason given here is the one the trigger rejects. The trigger looks at that reason
    // alone, so the hand-over made after the failure, under another one, can still be recorded.
    modele.outil(
        "transferer_humain",
        {{"motif", "prix_ou_negociation"}, {"resume", "Veut négocier"}, {"urgence", "normale"}});
    ASSERT_EQ(poster(notification({{"wamid.e", TEL, "Moins cher ?", ""}}))->status, 200);
    attendre();
    auto msgs = messages();
    // The model never produced a text; what the customer receives is the fixed waiting message,
    // and the error does not stop the conversation from reaching the team.
    ASSERT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "auto"}));
    EXPECT_EQ(msgs[1]["texte"], std::string(agent::MSG_TRANSFERT));
    EXPECT_EQ(store().conversation(TEL).etat, EtatConversation::humain);
    // One send, and an empty waiting list below: the failed turn counts as done and will not be
    // run again.
    EXPECT_EQ(envois().size(), 1u) << "the customer is answered";
    EXPECT_TRUE(store().tours_en_attente().empty());
}

TEST_F(Pipeline, LEquipeGagneSurLeTourEnCours) {
    const std::string NOTE =
        "Réponse préparée par l'agent, non envoyée : l'équipe a repris la conversation. "
        "« Réponse de l'agent »";
    // One race: what the team does in the console while the model is composing, then the messages,
    // sends and state expected afterwards.
    struct Cas {
        const char* nom;
        std::vector<std::pair<std::string, httplib::Params>> actions;
        std::vector<std::string> auteurs;  // after the customer's message
        std::vector<std::string> envoyes;
        const char* etat;
    };
    // In the last row the team gives the conversation back before the model answers. Its state is
    // "agent" again, yet the prepared answer stays unsent: checking the state alone at the end of
    // the turn would not be enough.
    const Cas cas[] = {
        {"reprise", {{"reprendre", {}}}, {"systeme", "systeme"}, {}, "humain"},
        {"message de l'équipe",
         {{"repondre", {{"texte", "L'équipe prend le relais"}}}},
         {"technicien", "systeme"},
         {"L'équipe prend le relais"},
         "humain"},
        {"reprise puis rendu",
         {{"reprendre", {}}, {"rendre", {}}},
         {"systeme", "systeme", "systeme"},
         {},
         "agent"},
    };
    demarrer();
    lier_meta();
    activer_agent();
    test::Navigateur nav(*app);
    nav.connecter_admin();
    int i = 0;
    for (const auto& c : cas) {
        // A new number for each row, since the conversations stay in the same store. The index is
        // advanced below, when the message id is built, so both use the same value.
        const std::string tel = "3361000000" + std::to_string(i);
        std::promise<void> liberation;
        // Shared with the fake, which sets it when the request reaches it.
        auto arrivee = std::make_shared<std::promise<void>>();
        modele.retenu(liberation.get_future().share(), "Réponse de l'agent", arrivee);
        // Sends accumulate over the rows, so only those from this position on belong to the
        // current one.
        const auto avant = envois().size();
        ASSERT_EQ(poster(notification({{"wamid.course" + std::to_string(i++), tel, "Bonjour", ""}}))
                      ->status,
                  200);
        // Without this wait the console action could come before the turn started, and there would
        // be no answer in progress to discard.
        arrivee->get_future().wait();  // the model holds the turn
        // Each action must return its redirect while the model is still held, so the console does
        // not wait for the turn to end.
        for (const auto& [action, champs] : c.actions)
            ASSERT_EQ(nav.post("/c/" + tel + "/" + action, champs)->status, 302) << c.nom;
        liberation.set_value();
        attendre();

        auto attendus = c.auteurs;
        attendus.insert(attendus.begin(), "client");
        auto msgs = messages(tel);
        EXPECT_EQ(auteurs(msgs), attendus) << c.nom;
        // The discarded answer is kept as a note and comes last, after the team's own actions.
        EXPECT_EQ(msgs.back()["texte"], NOTE) << c.nom;
        EXPECT_EQ(en_texte(store().conversation(tel).etat), c.etat) << c.nom;
        std::vector<std::string> envoyes;
        // Goes over this row's sends and skips bodies with no "text" field, leaving only what the
        // customer can read.
        for (auto k = avant; k < envois().size(); ++k)
            if (auto corps = Json::parse(envois()[k].corps); corps.contains("text"))
                envoyes.push_back(corps["text"]["body"]);
        EXPECT_EQ(envoyes, c.envoyes) << c.nom << ": the customer never receives both";
        EXPECT_TRUE(store().tours_en_attente().empty()) << c.nom;
    }
}

TEST_F(Pipeline, ReponseDeLEquipeAttendSonNumeroSeulement) {
    demarrer();
    lier_meta();
    activer_agent();
    std::promise<void> liberation;
    auto arrivee = std::make_shared<std::promise<void>>();
    modele.retenu(liberation.get_future().share(), "Réponse de l'agent", arrivee);
    const std::string autre = "33611111111";
    // Puts the other conversation with the team beforehand, so a reply from the console is the
    // only thing expected in it.
    store().passer_a_humain(autre, "autre", "r", Urgence::normale);
    test::Navigateur nav(*app);
    nav.connecter_admin();
    ASSERT_EQ(poster(notification({{"wamid.l", TEL, "Bonjour", ""}}))->status, 200);
    arrivee->get_future().wait();

    // The model holds TEL's turn: another number's reply goes through now.
    auto r = nav.post("/c/" + autre + "/repondre", {{"texte", "Bonjour Awa"}});
    ASSERT_TRUE(r);
    // Checked before the release: the reply is already stored while TEL's turn is still in
    // progress.
    EXPECT_EQ(auteurs(messages(autre)).back(), "technicien");
    liberation.set_value();
    attendre();
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "agent"}));
}

// ---- recevoir ----

TEST_F(Pipeline, SansCleMessageDAttenteTransfertPuisSilence) {
    demarrer();
    // The two flags are "answered" and "handed over". The waiting message counts as an answer.
    EXPECT_EQ(app->app().recevoir(TEL, "Bonjour"), (pipeline::BilanTour{true, true}));
    auto conv = store().conversation(TEL);
    EXPECT_EQ(conv.etat, EtatConversation::humain);
    EXPECT_EQ(conv.resume, "Agent non configuré : clé API Anthropic absente.");
    auto msgs = messages();
    ASSERT_EQ(auteurs(msgs), (std::vector<std::string>{"client", "auto"}));
    EXPECT_EQ(msgs[1]["texte"], std::string(agent::MSG_TRANSFERT));

    // The team now has the conversation, so the second message is stored in silence and the
    // waiting message is not repeated.
    EXPECT_EQ(app->app().recevoir(TEL, "Il y a quelqu'un ?"), pipeline::BilanTour{});
    EXPECT_EQ(auteurs(messages()), (std::vector<std::string>{"client", "auto", "client"}));
}

TEST_F(Pipeline, MessageDAttenteSelonLesHoraires) {
    demarrer();
    const std::string absente =
        "Merci pour votre message. Notre équipe est absente pour le moment ; elle vous répondra "
        "dès son retour, lundi à 8 h.";
    // Days are keyed "0" to "6", with null for a closed day.
    const Json tout_ferme = {{"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr},
                             {"4", nullptr}, {"5", nullptr}, {"6", nullptr}};
    struct Cas {
        Instant quand;
        Json horaires;  // null: the defaults
        std::string attendu;
    };
    // Wednesday at 10:00 the team is present; Saturday at 14:00 the next opening is Monday at
    // 8:00. With every day closed there is no return to announce, so the general message is used.
    // That row comes last because the hours it stores stay in force.
    const std::vector<Cas> cas = {
        {MERCREDI_10H, nullptr, std::string(agent::MSG_TRANSFERT)},
        {SAMEDI_14H, nullptr, absente},
        {SAMEDI_14H, tout_ferme, std::string(agent::MSG_TRANSFERT)},
    };
    int n = 0;
    for (const auto& c : cas) {
        if (!c.horaires.is_null()) store().set_param("horaires", c.horaires);
        // Asked for a given moment first, then through a real message with the clock set to that
        // moment, so that both ways must agree.
        EXPECT_EQ(pipeline().message_attente(c.quand), c.attendu);
        // And what the customer actually receives at that moment.
        regler_heure(c.quand);
        // A new number each time: once handed over, a conversation gets no further waiting
        // message.
        std::string tel = "3360000000" + std::to_string(n++);
        app->app().recevoir(tel, "Bonjour");
        EXPECT_EQ(messages(tel).back()["texte"], c.attendu);
    }
}

TEST_F(Pipeline, HeureDeReceptionLueAvantDAttendreLeNumero) {
    demarrer();
    regler_heure(SAMEDI_14H);
    // Declared outside the block because it must be joined after the number has been freed.
    std::thread fil;
    {
        NumeroOccupe occupe(pipeline(), TEL);
        // Taken once the number is held, so the next reading is expected from the recevoir started
        // below.
        int avant = lectures_horloge;
        fil = std::thread([this] { app->app().recevoir(TEL, "Bonjour"); });
        auto limite = std::chrono::steady_clock::now() + 10s;
        // A new reading means recevoir has noted its time of arrival, although it cannot yet have
        // the number.
        while (lectures_horloge == avant && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(1ms);
        // If the time were read only when the turn starts, the customer would get the message for
        // a team that is present, without "lundi à 8 h".
        regler_heure(a("2025-03-08 10:00:00"));  // the team is in by the time the number frees
    }
    // Joined after the block: inside it, recevoir would still be waiting for the number and the
    // join would not return.
    fil.join();
    EXPECT_NE(messages().back()["texte"].get<std::string>().find("lundi à 8 h"), std::string::npos);
}

TEST_F(Pipeline, TexteRogneCoupeEtPrenomGarde) {
    demarrer();
    std::string long_texte = "  \n" + std::string(4999, 'a') + "é  ";
    // The leading blanks take 3 bytes, so index 3 + 3999 is the 4000th character of the trimmed
    // text. The limit counts code points: 3999 "a" and one "é" are kept, 4001 bytes in all. A cut
    // at 4000 bytes would split the "é".
    long_texte.replace(3 + 3999, 1, "é");  // the 4000th code point is two bytes
    app->app().recevoir(TEL, long_texte, Canal::whatsapp, std::string(70, 'N'));
    std::string stocke = messages()[0]["texte"];
    EXPECT_EQ(stocke, std::string(3999, 'a') + "é");
    EXPECT_EQ(store().conversation(TEL).prenom, std::string(60, 'N'));

    // A first name already stored is not replaced by the profile name of a later message.
    app->app().recevoir(TEL, "Encore", Canal::whatsapp, "Autre");
    EXPECT_EQ(store().conversation(TEL).prenom, std::string(60, 'N'));

    // The last value is a no-break space and an em space: trimming must know Unicode blanks, or
    // the message would pass as text.
    for (auto blanc : {"", "  \n\t ", "\u00a0\u2003"}) {
        try {
            app->app().recevoir("33611111111", blanc);
            ADD_FAILURE() << "accepted a blank message";
        } catch (const Erreur& e) {
            EXPECT_EQ(e.type(), TypeErreur::invalide);
            EXPECT_STREQ(e.what(), "Message vide");
        }
    }
    // The single conversation is that of TEL; the refused number did not get an empty one.
    EXPECT_EQ(store().conversations().size(), 1u) << "a blank message stores nothing";
}

// ---- simulator ----

TEST_F(Pipeline, SimulateurCorpsLuCommeJson) {
    demarrer();
    test::Navigateur nav(*app);
    nav.connecter_admin();
    struct Cas {
        std::string corps;
        std::string type;
        int statut;
        std::string reponse;
    };
    // The body is read as JSON whatever its Content-Type, so JSON sent as text/plain works and a
    // form does not. A numeric telephone is accepted, and spaces and "+" are removed. Anything
    // with no usable number, including an array, gives "Numéro invalide"; a number starting with 0
    // gets its own explanation.
    const std::vector<Cas> cas = {
        {R"({"telephone": 225070812345, "texte": "Bonjour"})", "application/json", 200,
         R"({"repondu":true,"transfere":true})"},
        {R"({"telephone": "+33 6 12 34 56 78", "texte": "Bonjour"})", "text/plain", 200,
         R"({"repondu":true,"transfere":true})"},
        {R"({"telephone": "33612345679", "texte": null})", "application/json", 400, "Message vide"},
        {R"({"telephone": "33612345679"})", "application/json", 400, "Message vide"},
        {R"({"telephone": "1234567", "texte": "Bonjour"})", "application/json", 400,
         "Numéro invalide"},
        {R"({"telephone": null, "texte": "Bonjour"})", "application/json", 400, "Numéro invalide"},
        {R"({"telephone": "07 08 12 34 56", "texte": "Bonjour"})", "application/json", 400,
         "Numéro sans indicatif du pays : il commence par l'indicatif (ex. 2250708123456), pas "
         "par 0."},
        {R"({"telephone": "+0033612345679", "texte": "Bonjour"})", "application/json", 400,
         "Numéro sans indicatif du pays : il commence par l'indicatif (ex. 2250708123456), pas "
         "par 0."},
        {"telephone=33612345679&texte=Bonjour", "application/x-www-form-urlencoded", 400,
         "Numéro invalide"},
        {R"(["33612345679", "Bonjour"])", "application/json", 400, "Numéro invalide"},
    };
    for (const auto& c : cas) {
        // A plain client rather than the browser helper, so that each row can send its own
        // Content-Type. It therefore adds the session cookie and the token itself.
        httplib::Client client("127.0.0.1", app->port());
        httplib::Headers h = {{"Cookie", nav.cookie()}, {"X-Jeton", nav.jeton()}};
        auto r = client.Post("/api/simulateur/message", h, c.corps, c.type);
        ASSERT_TRUE(r) << c.corps;
        EXPECT_EQ(r->status, c.statut) << c.corps;
        EXPECT_EQ(r->body, c.reponse) << c.corps;
    }
    EXPECT_EQ(auteurs(messages("225070812345")), (std::vector<std::string>{"client", "auto"}));
    EXPECT_EQ(store().conversation("33612345678").canal, Canal::simulateur);
    // Conversations opened from the simulator send nothing to WhatsApp, even when their message is
    // answered.
    EXPECT_TRUE(graph.requetes().empty());
}

TEST_F(Pipeline, SimulateurPanneDeLaBaseRepond500EtLibereLeNumero) {
    demarrer();
    test::Navigateur nav(*app);
    nav.connecter_admin();
    executer(
        "CREATE TRIGGER refus BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refus'); END");
    // The insert fails inside the request, and the simulator reports it as a server error.
    auto r = nav.post_json("/api/simulateur/message",
                           R"({"telephone": "33612345678", "texte": "Bonjour"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);

    executer("DROP TRIGGER refus");
    // Same number on purpose: if the failed request had kept it busy, this one would wait instead
    // of answering 200.
    r = nav.post_json("/api/simulateur/message",
                      R"({"telephone": "33612345678", "texte": "Bonjour"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Without a key the turn hands over; then the team has the number: no turn.
    EXPECT_EQ(r->body, R"({"repondu":true,"transfere":true})");
    r = nav.post_json("/api/simulateur/message",
                      R"({"telephone": "33612345678", "texte": "Encore"})");
    // "transfere" is present only when there was an answer.
    EXPECT_EQ(r->body, R"({"repondu":false})");
}

// JSON nested too deeply or too long, at every entry from outside: the
// simulator's and the webhook's bodies are refused as malformed ones are;
// the workshop's and the model's answers count as answers that are not JSON
// (the tool reports the workshop unreachable, the turn hands over). The
// program goes on serving.
TEST_F(Pipeline, JsonTropImbriqueOuTropLongAChaqueEntree) {
    demarrer();
    // Only the secret: the webhook can check the bodies, and nothing can be sent, as the last
    // check confirms.
    lier_meta(false);
    activer_agent();
    test::Navigateur nav(*app);
    nav.connecter_admin();
    // texte_json is inserted without quotes, so the caller can pass any JSON value, including the
    // nested arrays.
    auto simuler = [&](const std::string& tel, const std::string& texte_json) {
        return nav.post_json("/api/simulateur/message",
                             R"({"telephone": ")" + tel + R"(", "texte": )" + texte_json + "}");
    };
    // imbrique(2) gives "[[]]": valid JSON whose only fault is its depth.
    auto imbrique = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    const std::string trop_long = "\"" + std::string(5 << 20, 'a') + "\"";

    int n = 0;
    // The nested values take 120,000 and 400,000 bytes, so their notifications stay below the
    // webhook's 1 MiB and get 400. The string, of more than 5 MiB, gets 413.
    for (const auto& valeur : {imbrique(60'000), imbrique(200'000), trop_long}) {
        // A short label for failures, so that the value itself is not printed with them.
        const std::string cas = valeur.substr(0, 2) + " x" + std::to_string(valeur.size());
        auto r = simuler("2250700000099", valeur);
        EXPECT_EQ(r->status, 400) << cas;
        // The number in the body is valid, but as the body cannot be read as a whole, no number is
        // found.
        EXPECT_EQ(r->body, "Numéro invalide") << cas;
        const std::string notif =
            R"({"entry":[{"changes":[{"value":{"messages":[{"from":"2250700000099","id":"w1",)"
            R"("type":"text","text":{"body":)" +
            valeur + "}}]}}]}]}";
        // Past the webhook's 1 MiB the body is not even read.
        EXPECT_EQ(poster(notif)->status, notif.size() > (1 << 20) ? 413 : 400) << cas;

        // TEL is used in every round: an unreachable workshop does not hand the conversation over,
        // so the agent still answers it the next time.
        atelier.repondre_json(TEL, "{\"prenom\": " + valeur + "}");
        modele.outil("suivi_reparation").texte("Le suivi ne répond pas.");
        r = simuler(TEL, R"("Où en est ma réparation ?")");
        EXPECT_EQ(r->body, R"({"repondu":true,"transfere":false})") << cas;
        EXPECT_NE(modele.corps_messages().back()["messages"].back().dump().find("injoignable"),
                  std::string::npos)
            << cas;

        // An unreadable model answer gives the conversation to the team, so each round needs a
        // number of its own.
        const std::string autre = "225070000001" + std::to_string(n++);
        modele.brut(200, valeur);
        r = simuler(autre, R"("Bonjour")");
        EXPECT_EQ(r->body, R"({"repondu":true,"transfere":true})") << cas;
        EXPECT_EQ(store().conversation(autre).etat, EtatConversation::humain) << cas;
    }
    // The process must survive all three values: a parser recursing without a limit could exhaust
    // the stack on the nested ones.
    EXPECT_EQ(nav.get("/api/etat")->status, 200);
    EXPECT_TRUE(graph.requetes().empty());
}

TEST_F(Pipeline, PageDuSimulateurEtReconfiguration) {
    // No imposed source, so the page starts on the demonstration data and the settings can change
    // it.
    demarrer(false);
    test::Navigateur nav(*app);
    nav.connecter_admin();
    auto page = [&] {
        auto r = nav.get("/simulateur");
        // EXPECT and not ASSERT: a lambda returning a value cannot use ASSERT, which returns
        // nothing. The line below copes with a failed request.
        EXPECT_TRUE(r && r->status == 200);
        return r ? r->body : std::string();
    };
    std::string html = page();
    EXPECT_NE(html.find("name=\"jeton\" value=\"" + nav.jeton() + "\""), std::string::npos);
    EXPECT_NE(html.find("data-tel=\"2250708123456\""), std::string::npos) << "demo customers";
    EXPECT_NE(html.find("Suivi des réparations : demo"), std::string::npos);
    EXPECT_NE(html.find("Agent inactif"), std::string::npos);

    // Kept to check that the settings change the existing agent, without building another.
    auto agent = app->app().agent();
    store().set_param("entreprise", "Répar Express");
    store().set_param("source", "atelier");
    store().set_param("atelier_url", atelier.url());
    store().set_param("atelier_jeton", "jeton-agent-test");
    activer_agent();
    EXPECT_EQ(pipeline().source()->nom(), "atelier");
    EXPECT_EQ(app->app().agent(), agent) << "the agent stays the same object";
    // Agent and pipeline must share one source, or the tool would go on reading the demonstration
    // data after the change.
    EXPECT_EQ(agent->source(), pipeline().source());
    // The system prompt is rebuilt from the settings: the new shop name is already in it.
    EXPECT_NE(agent->systeme()->dump().find("Répar Express"), std::string::npos);

    html = page();
    EXPECT_EQ(html.find("data-tel="), std::string::npos) << "no demo customers for the workshop";
    EXPECT_NE(html.find("Suivi des réparations : atelier"), std::string::npos);
    EXPECT_NE(html.find("Agent actif"), std::string::npos);
}

// The environment wins over the settings; settings written after the start
// are in force at once.
TEST_F(Pipeline, SourceSelonEnvironnementPuisReglages) {
    demarrer(false);
    const std::string url = atelier.url();
    struct Cas {
        const char* nom;
        // Null leaves the variable out and "" defines it empty. The row "environnement vide =
        // absent" requires both to behave alike.
        const char *env_mode, *env_url, *env_jeton;  // nullptr: unset
        std::string mode, url, jeton;                // settings
        std::string attendue;                        // empty: the demonstration source
    };
    // The workshop is used only when mode, address and token are all found, each taken from the
    // environment first and from the settings otherwise. A missing address or token, or "Atelier"
    // with a capital, falls back to the demonstration. The address on port 9 is only compared, not
    // contacted.
    const std::vector<Cas> cas = {
        {"rien", nullptr, nullptr, nullptr, "", "", "", ""},
        {"réglages complets", nullptr, nullptr, nullptr, "atelier", url, "j", url},
        {"adresse de l'environnement", nullptr, "http://127.0.0.1:9/env", nullptr, "atelier", url,
         "j", "http://127.0.0.1:9/env"},
        {"jeton de l'environnement", nullptr, nullptr, "j-env", "atelier", url, "", url},
        {"environnement vide = absent", "", "", "", "atelier", url, "j", url},
        {"mode de l'environnement", "atelier", nullptr, nullptr, "demo", url, "j", url},
        {"l'environnement dit demo", "demo", nullptr, nullptr, "atelier", url, "j", ""},
        {"sans jeton", nullptr, nullptr, nullptr, "atelier", url, "", ""},
        {"sans adresse", nullptr, nullptr, nullptr, "atelier", "", "j", ""},
        {"mode mal écrit", nullptr, nullptr, nullptr, "Atelier", url, "j", ""},
    };
    for (const auto& c : cas) {
        std::map<std::string, std::string, std::less<>> variables;
        const std::pair<const char*, const char*> env[] = {{"VELK_WA_SOURCE", c.env_mode},
                                                           {"VELK_ATELIER_URL", c.env_url},
                                                           {"VELK_AGENT_TOKEN", c.env_jeton}};
        for (auto [nom, valeur] : env)
            if (valeur) variables.emplace(nom, valeur);
        const auto& base = app->app().contexte().store;
        // Each row gets its own pipeline on the application's store, because the environment is
        // fixed when the configuration is built.
        pipeline::Pipeline p(
            base, std::make_shared<pipeline::Configuration>(base, Environnement(variables)),
            [] { return MERCREDI_10H; }, nullptr, nullptr);
        // Written after the pipeline exists, so construire_source has to read the current values
        // and not those of its construction.
        store().set_param("source", c.mode);
        store().set_param("atelier_url", c.url);
        store().set_param("atelier_jeton", c.jeton);
        auto source = p.construire_source();
        if (c.attendue.empty()) {
            // Compares pointers: the pipeline must return its own demonstration source, not an
            // equivalent one.
            EXPECT_EQ(source, p.demo()) << c.nom;
        } else {
            // The cast fails for any other kind of source, so the address is read only from a real
            // workshop source.
            auto atelier_src = std::dynamic_pointer_cast<const sources::AtelierSource>(source);
            ASSERT_TRUE(atelier_src) << c.nom;
            EXPECT_EQ(atelier_src->base_url(), c.attendue) << c.nom;
        }
    }

    // A source given to the factory wins over everything.
    app.reset();
    // Even the environment asks for the demonstration here, and the source passed in the options
    // still wins.
    environnement["VELK_WA_SOURCE"] = "demo";
    demarrer(true);
    auto imposee = pipeline().source();
    EXPECT_EQ(imposee->nom(), "atelier");
    store().set_param("source", "demo");  // the settings change, the imposed source stays
    EXPECT_EQ(pipeline().source(), imposee);
    EXPECT_EQ(pipeline().construire_source(), imposee);
}

TEST_F(Pipeline, ProfilLuDesReglages) {
    demarrer(false);
    const Json h = horaires::PAR_DEFAUT;
    // Taken once by reference and used after the settings change: the values are read at each
    // call.
    const pipeline::Configuration& configuration = pipeline().configuration();
    // Values in force on an empty database: only the name, the city, the tone and the hours have
    // defaults.
    EXPECT_EQ(configuration.profil(), (agent::Profil{"VELK TECHNOLOGIE", "Derivir", "",
                                                     "chaleureux", "", horaires::en_clair(h)}));
    Json ferme_le_samedi = h;
    // Key "5" is Saturday, counting from Monday as "0"; null closes the day.
    ferme_le_samedi["5"] = nullptr;
    // The pairs hold Json because the hours are an object while the other settings are strings.
    for (auto [cle, valeur] :
         std::vector<std::pair<const char*, Json>>{{"entreprise", "Répar Express"},
                                                   {"ville", "Lyon"},
                                                   {"assistant_nom", "Léa"},
                                                   {"assistant_ton", "concis"},
                                                   {"connaissances", "Garantie 3 mois."},
                                                   {"horaires", ferme_le_samedi}})
        store().set_param(cle, valeur);
    EXPECT_EQ(configuration.profil(),
              (agent::Profil{"Répar Express", "Lyon", "Léa", "concis", "Garantie 3 mois.",
                             horaires::en_clair(ferme_le_samedi)}));
    EXPECT_EQ(configuration.horaires(), horaires::normaliser(ferme_le_samedi));
}

TEST_F(Pipeline, CleDuModeleEnvironnementPuisReglages) {
    demarrer();
    // Stored before either pipeline is built, so the first case shows that the environment's key
    // wins over it.
    store().set_param("cle_api", "cle-des-reglages");
    struct Cas {
        const char* env;
        const char* attendue;
    };
    const auto& base = app->app().contexte().store;
    auto configuration = [&](const char* cle) {
        return std::make_shared<pipeline::Configuration>(
            base,
            Environnement({{"ANTHROPIC_API_KEY", cle}, {"ANTHROPIC_BASE_URL", modele.url()}}));
    };
    // An empty variable counts as absent, so the second case falls back to the key in the
    // settings.
    for (auto c : {Cas{"cle-env", "cle-env"}, Cas{"", "cle-des-reglages"}}) {
        modele.texte("Bonjour");
        // Serves as the baseline for the count of requests and as the last digit of the number, 0
        // then 1, so each case opens a new conversation.
        auto avant = modele.requetes().size();
        pipeline::Pipeline p(
            base, configuration(c.env), [] { return MERCREDI_10H; }, nullptr, nullptr);
        EXPECT_TRUE(p.agent_actif());
        p.recevoir(Client("3361234567" + std::to_string(avant)), "Bonjour");
        ASSERT_EQ(modele.requetes().size(), avant + 1);
        // Checks the key actually sent to the model, not just the one the configuration reports.
        EXPECT_EQ(modele.requetes().back().entete("x-api-key"), c.attendue);
    }
    // With both places empty there is no key at all, and the agent is inactive.
    store().set_param("cle_api", "");
    pipeline::Pipeline sans(
        base, configuration(""), [] { return MERCREDI_10H; }, nullptr, nullptr);
    EXPECT_FALSE(sans.agent_actif());
}

}  // namespace
