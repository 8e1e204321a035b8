// One agent turn end to end: a real store in a temporary folder, a scripted
// repair-status source, and the model API played by the in-process fake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/agent.h"
#include "fakes/faux_modele.h"
#include "sources/source.h"
#include "store/store.h"

namespace velk::agent {

namespace {

// What a turn's decision says, in the terms the tests compare.
struct Resultat {
    // Text for the customer: the model's own words, or the waiting message when the turn fell
    // back. Empty when there was nothing to answer.
    std::string texte;
    bool transfere = false;
    // Names in the order the model asked for them, repeats and unknown tools included: a turn that
    // looks up the status twice holds "suivi_reparation" twice.
    std::vector<std::string> outils;
    // True when the turn gave up on the model's words. A hand-off asked for by the model's own
    // tool call sets `transfere` and leaves this false.
    bool secours = false;

    // Field-by-field equality lets one expectation check a whole turn. A default Resultat{} then
    // stands for a turn that did nothing.
    bool operator==(const Resultat&) const = default;
};

// GoogleTest finds this by the argument's namespace and calls it when a comparison fails. Going
// through Json prints the strings quoted, so stray blanks and line breaks show in the failure
// message.
void PrintTo(const Resultat& r, std::ostream* os) {
    *os << "{texte: " << Json(r.texte) << ", transfere: " << r.transfere
        << ", outils: " << Json(r.outils) << ", secours: " << r.secours << "}";
}

using namespace std::chrono;
using namespace std::chrono_literals;
using fakes::FauxModele;

const std::string TEL = "22507000001";
// A fixed local time, so that the header sent to the model is the same on each run: "mercredi
// 05/03/2025 à 14:07".
const Instant QUAND = local_days{2025y / March / 5} + 14h + 7min;
// Goes to the model in brackets, on the line under the time. An empty string leaves that line out.
const std::string PRESENCE = "Équipe : absente, de retour demain à 8 h.";
// What the customer must receive when a turn falls back; tests compare against it to tell this
// text from the model's.
const std::string ATTENTE = "Merci, l'équipe vous répond demain à 8 h.";

// Stands in for the workshop system: it notes the arguments of each lookup and answers with
// whatever `reponse` holds at that moment, so a test can change the answer between two calls.
class SourceScriptee final : public sources::Source {
  public:
    std::string nom() const override { return "demo"; }
    sources::Suivi suivi(const std::string& telephone,
                         const std::optional<std::string>& reference) const override {
        // The lookup is const for its callers yet has to note the call, hence the mutable list and
        // mutex. The entry is added before answering, so a scripted failure is recorded too.
        std::lock_guard garde(_verrou);
        appels.emplace_back(telephone, reference);
        return reponse;
    }
    // Returns a copy made under the lock, so the caller can compare it after the lock is released
    // and while other lookups go on.
    std::vector<std::pair<std::string, std::optional<std::string>>> vus() const {
        std::lock_guard garde(_verrou);
        return appels;
    }

    // Must stay declared above `reponse`, which is initialised from it: members are built in
    // declaration order. Being const, it also remains the reference value once a test has replaced
    // `reponse`.
    const Json fiche = {
        {"client_connu", true},
        {"prenom", "Aïcha"},
        {"reparations", {{{"reference", "VLK-A7K2"}, {"statut_libelle", "Prête"}}}}};
    sources::Suivi reponse = fiche;

  private:
    mutable std::mutex _verrou;
    mutable std::vector<std::pair<std::string, std::optional<std::string>>> appels;
};

// A profile that names the shop only.
Profil atelier(const char* nom) {
    // The other fields keep their defaults, so two calls with the same name give the same
    // instructions. Tests rely on that to rebuild the system block they expect.
    Profil p;
    p.entreprise = nom;
    return p;
}

// Gives each test its own database, source, fake API and agent. The agent is built without the
// store: it reads the history it is handed and returns a decision, and the helpers below write
// that decision to the store.
class AgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name keep test processes running side by side out of
        // each other's database.
        dossier = std::filesystem::temp_directory_path() /
                  ("velk-agent-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, and its old messages
        // would change the history the model is sent.
        std::filesystem::remove_all(dossier);
        std::filesystem::create_directories(dossier);
        store = std::make_unique<store::Store>((dossier / "whatsapp.db").string());
        source = std::make_shared<SourceScriptee>();
        // The first wait between retries is cut to 1 ms, so the tests that script repeated
        // failures do not sit through real pauses.
        agent = std::make_unique<Agent>(
            source, atelier("Atelier Nord"),
            client_http("cle-test", {.base_url = faux.url(), .attente_initiale = 1ms}));
    }
    void TearDown() override {
        // Agent and store are released before the folder goes, so that the database is no longer
        // open when its file is deleted.
        agent.reset();
        store.reset();
        std::filesystem::remove_all(dossier);
    }

    // One turn on the stored history, its decision committed as the
    // pipeline commits it, so that the tests read the conversation after it.
    Resultat repondre(const std::string& tel, const std::string& presence,
                      const std::optional<std::string>& attente = {}) {
        // Taken before the history is read and the model is called, so the mark given to the store
        // stands for the conversation as it was before the turn.
        const auto depuis = store->repere(tel);
        Decision d = agent->repondre(
            {tel, store->messages(tel, 0, HISTORIQUE_MAX), 0, QUAND, presence, attente});
        // The commit comes before the result is returned, so that a test calling conv() or
        // nb_transferts() right after a turn sees its effects.
        conclure(tel, d, depuis);
        return {d.texte, d.transfere(), d.outils, d.secours};
    }
    // The usual turn, with the team absent and a waiting message at hand. It stores no message
    // itself: tests add the customer's words first, and the answer is not added to the history.
    Resultat tour(const std::string& tel = TEL) { return repondre(tel, PRESENCE, ATTENTE); }
    // One tool call, its decision committed the same way.
    std::pair<std::string, bool> executer(const std::string& tel, const std::string& nom,
                                          const Json& entree) {
        // Runs the tool directly, with no model call. Its effects, a first name or a hand-off, are
        // collected in `d` and reach the store through conclure().
        const auto depuis = store->repere(tel);
        Decision d;
        auto resultat = agent->_executer(tel, nom, entree, d);
        conclure(tel, d, depuis);
        return resultat;
    }
    // Carries a decision's first name and hand-off into the store. The answer's text is not part
    // of it, so a test that wants the reply in the history adds it by hand.
    void conclure(const std::string& tel, const Decision& d, store::Store::Repere depuis) {
        store::Store::ConclusionAgent c;
        c.prenom = d.prenom;
        // Without a hand-off the field keeps its default, and the conversation stays with the
        // agent.
        if (d.transfert)
            c.transfert = {d.transfert->motif, d.transfert->resume, d.transfert->urgence};
        c.depuis = depuis;
        store->conclure_tour(tel, 0, c);
    }
    store::Conversation conv(const std::string& tel = TEL) { return store->conversation(tel); }
    // Adds up the hand-offs per reason over the whole store, not for one conversation. A test that
    // uses several numbers must therefore expect their total.
    long long nb_transferts() {
        long long n = 0;
        // Kept in a named variable because the loop walks a part of it: looping straight over a
        // member of the returned temporary could leave the loop reading a destroyed value.
        const Json stats = store->statistiques(30);
        for (const Json& m : stats["motifs"]) n += m["n"].get<long long>();
        return n;
    }
    // The messages list of the n-th model call.
    Json envoyes(std::size_t n) { return faux.corps_messages().at(n)["messages"]; }

    std::filesystem::path dossier;
    // Built with the fixture, before SetUp runs, so its address is known when the agent's client
    // is made. It stands above `agent` so that it is also destroyed after it.
    FauxModele faux;
    std::unique_ptr<store::Store> store;
    std::shared_ptr<SourceScriptee> source;
    std::unique_ptr<Agent> agent;
};

// Pins the whole request. Six stored messages become three: the greeting goes because it precedes
// the customer's first words, the system note is skipped, and the two customer messages around it
// are joined by a blank line.
TEST_F(AgentTest, CorpsDeLaRequeteAvecEnteteSurLeDernierTourClient) {
    store->ajouter(TEL, Auteur::agent, "Message d'accueil");
    store->ajouter(TEL, Auteur::client, "Bonjour");
    store->ajouter(TEL, Auteur::agent, "Bonjour, que puis-je faire ?");
    store->ajouter(TEL, Auteur::client, "Mon téléphone");
    store->ajouter(TEL, Auteur::systeme, "note");
    store->ajouter(TEL, Auteur::client, "est-il prêt ?");
    faux.texte("Je regarde cela.");

    EXPECT_EQ(tour(), (Resultat{"Je regarde cela.", false, {}, false}));

    auto corps = faux.corps_messages();
    ASSERT_EQ(corps.size(), 1u);
    std::vector<std::string> cles;
    // Collects the keys in the order the body gives them, so the comparison checks their order as
    // well as their presence.
    for (const auto& [cle, _] : corps[0].items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "messages",
                                              "output_config", "fallbacks"}));
    EXPECT_EQ(corps[0]["model"], MODELE);
    EXPECT_EQ(corps[0]["max_tokens"], 4000);
    // Rebuilt with the same functions the agent uses: what is checked is that the shop's profile
    // reaches the request, not the wording of the instructions.
    EXPECT_EQ(corps[0]["system"], bloc_systeme(construire_consignes(atelier("Atelier Nord"))));
    EXPECT_EQ(corps[0]["tools"], OUTILS);
    EXPECT_EQ(corps[0]["output_config"], (Json{{"effort", EFFORT}}));
    EXPECT_EQ(corps[0]["fallbacks"], "default");
    // Only the last customer turn carries the time and presence lines; the earlier "Bonjour" goes
    // as it was stored.
    EXPECT_EQ(corps[0]["messages"], Json::parse(R"([
                {"role":"user","content":"Bonjour"},
                {"role":"assistant","content":"Bonjour, que puis-je faire ?"},
                {"role":"user","content":"[Message reçu le mercredi 05/03/2025 à 14:07]\n[Équipe : absente, de retour demain à 8 h.]\nMon téléphone\n\nest-il prêt ?"}
              ])"));
    // The header goes to the model only.
    EXPECT_EQ(store->messages(TEL).back()["texte"], "est-il prêt ?");

    // Without a presence line the header is the time alone.
    store->ajouter(TEL, Auteur::agent, "Je regarde cela.");
    // The reply was added just before, so "Merci" opens a new customer turn instead of being
    // joined to the earlier ones.
    store->ajouter(TEL, Auteur::client, "Merci");
    faux.texte("De rien.");
    repondre(TEL, "", ATTENTE);
    EXPECT_EQ(envoyes(1).back()["content"], "[Message reçu le mercredi 05/03/2025 à 14:07]\nMerci");
}

TEST_F(AgentTest, OctetsInvalidesNeBloquentPasLeTour) {
    // Neither byte is valid here: FF never occurs in UTF-8, and C3 announces a second byte that
    // does not come. Each is replaced by its own U+FFFD (EF BF BD), which is why two are expected.
    store->ajouter(TEL, Auteur::client, "Bonjour \xFF\xC3");
    faux.texte("Bonjour !");
    EXPECT_EQ(tour().texte, "Bonjour !");
    EXPECT_TRUE(envoyes(0).back()["content"].get<std::string>().ends_with(
        "Bonjour \xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST_F(AgentTest, LitLesTrenteDerniersMessages) {
    // Odd numbers are the customer's, so message 41 is his and calls for an answer. Strict
    // alternation also keeps messages from being joined, so the number of turns sent equals the
    // number of messages kept.
    for (int i = 1; i <= 41; ++i)
        store->ajouter(TEL, i % 2 ? Auteur::client : Auteur::agent, "m" + std::to_string(i));
    faux.texte("ok");
    tour();
    Json m = envoyes(0);
    ASSERT_EQ(m.size(), 29u);  // messages 12 to 41; 12 is the agent's and is dropped
    // An exact match, which also shows that no time header was put on an older turn.
    EXPECT_EQ(m[0]["content"], "m13");
}

// A turn must do nothing unless the customer spoke last. A system note after the reply does not
// count as a message either way, so the reply before it still decides.
TEST_F(AgentTest, RienAFaireQuandLeDernierMessageNEstPasDuClient) {
    for (Auteur dernier : {Auteur::agent, Auteur::technicien, Auteur::automatique}) {
        // The number ends with the length of the author's name, which keeps the conversations
        // apart as long as those names differ in length.
        std::string tel = "2250700000" + std::to_string(en_texte(dernier).size());
        store->ajouter(tel, Auteur::client, "Bonjour");
        store->ajouter(tel, dernier, "Réponse");
        store->ajouter(tel, Auteur::systeme, "note");
        EXPECT_EQ(tour(tel), Resultat{}) << en_texte(dernier);
        EXPECT_EQ(conv(tel).etat, EtatConversation::agent);
    }
    EXPECT_EQ(tour("22500000000"), Resultat{}) << "conversation sans message";
    // Checked after all the cases: the agent has to decide this from the history alone, without
    // asking the model.
    EXPECT_TRUE(faux.requetes().empty());
    EXPECT_EQ(nb_transferts(), 0);
}

// Pins names, key order and limits of the two tool definitions, since the model sees them as they
// stand and the tool code expects these fields.
TEST_F(AgentTest, ConstitutionDesOutils) {
    ASSERT_EQ(OUTILS.size(), 2u);
    auto cles = [](const Json& o) {
        std::vector<std::string> v;
        for (const auto& [cle, _] : o.items()) v.push_back(cle);
        return v;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(cles(OUTILS[0]), (V{"name", "description", "input_schema"}));
    EXPECT_EQ(cles(OUTILS[1]), (V{"name", "description", "input_schema", "strict"}));
    // No "required" list here: the reference is optional, because the lookup already has the
    // conversation's phone number.
    EXPECT_EQ(cles(OUTILS[0]["input_schema"]), (V{"type", "properties", "additionalProperties"}));
    EXPECT_EQ(cles(OUTILS[1]["input_schema"]),
              (V{"type", "properties", "required", "additionalProperties"}));
    EXPECT_EQ(OUTILS[0]["name"], "suivi_reparation");
    EXPECT_EQ(cles(OUTILS[0]["input_schema"]["properties"]), V{"reference"});
    EXPECT_EQ(OUTILS[1]["name"], "transferer_humain");
    EXPECT_EQ(cles(OUTILS[1]["input_schema"]["properties"]), (V{"motif", "resume", "urgence"}));
    // A list of plain strings in braces makes a JSON array, so the order of the required fields is
    // compared too.
    EXPECT_EQ(OUTILS[1]["input_schema"]["required"], (Json{"motif", "resume", "urgence"}));
    EXPECT_EQ(OUTILS[1]["strict"], true);
    for (const Json& o : OUTILS) EXPECT_EQ(o["input_schema"]["additionalProperties"], false);
    const Json& motifs = OUTILS[1]["input_schema"]["properties"]["motif"]["enum"];
    // The choices offered to the model must match MOTIFS in number. A reason outside the list is
    // stored as "autre", the last entry.
    ASSERT_EQ(motifs.size(), MOTIFS.size());
    EXPECT_EQ(motifs.front(), "deblocage_telephone");
    EXPECT_EQ(motifs.back(), "autre");
    EXPECT_EQ(OUTILS[1]["input_schema"]["properties"]["urgence"]["enum"],
              (Json{"normale", "haute"}));
}

TEST_F(AgentTest, ReferenceRogneeEtCoupeeAVingtCaracteres) {
    // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so twenty of them are
    // kept as 40 bytes. Blanks are trimmed first, and what is then empty, not a string or absent
    // becomes no reference at all.
    const std::pair<Json, std::optional<std::string>> cas[] = {
        {{{"reference", "  VLK-A7K2 \t"}}, "VLK-A7K2"},
        {{{"reference", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}}, "ABCDEFGHIJKLMNOPQRST"},
        {{{"reference", "éééééééééééééééééééééééé"}}, "éééééééééééééééééééé"},
        {{{"reference", ""}}, std::nullopt},
        {{{"reference", "   "}}, std::nullopt},
        {{{"reference", 42}}, std::nullopt},
        {{{"reference", nullptr}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [entree, attendue] : cas) {
        auto [texte, erreur] = executer(TEL, "suivi_reparation", entree);
        // An unusable reference is no error: the lookup still runs, with the phone number alone.
        EXPECT_FALSE(erreur);
        // Stops the test if no lookup was recorded, since back() on an empty list is undefined.
        ASSERT_FALSE(source->vus().empty());
        EXPECT_EQ(source->vus().back(), std::make_pair(TEL, attendue)) << entree;
    }
}

TEST_F(AgentTest, ResultatDuSuiviEtPrenom) {
    store->conversation(TEL);
    // Starts from another name, to show that a successful lookup replaces the stored one.
    store->maj_conversation(TEL, {{"prenom", "Ancien"}});
    auto [texte, erreur] = executer(TEL, "suivi_reparation", Json::object());
    EXPECT_FALSE(erreur);
    EXPECT_EQ(texte, source->fiche.dump());  // fields in order, accents as themselves
    EXPECT_NE(texte.find("Aïcha"), std::string::npos);
    EXPECT_EQ(conv().prenom, "Aïcha");

    // A failure reaches the model as a one-sentence record.
    source->reponse = sources::indisponible("VELK Atelier est injoignable pour le moment");
    std::tie(texte, erreur) = executer(TEL, "suivi_reparation", Json::object());
    // The flag tells the model that the lookup failed, while the source's sentence stays readable
    // in the record.
    EXPECT_TRUE(erreur);
    EXPECT_EQ(texte, R"({"erreur":"VELK Atelier est injoignable pour le moment"})");
    EXPECT_EQ(conv().prenom, "Aïcha");

    // An unknown customer is a valid answer, not a failure. Its null first name must leave the
    // stored "Aïcha" alone.
    source->reponse =
        Json{{"client_connu", false}, {"prenom", nullptr}, {"reparations", Json::array()}};
    std::tie(texte, erreur) = executer(TEL, "suivi_reparation", Json::object());
    EXPECT_FALSE(erreur);
    EXPECT_EQ(conv().prenom, "Aïcha");

    // What a broken source gives is never passed on as a success.
    source->reponse = Json::array({1, 2});
    std::tie(texte, erreur) = executer(TEL, "suivi_reparation", Json::object());
    EXPECT_TRUE(erreur);
    EXPECT_EQ(texte, R"({"erreur":"Le suivi des réparations est indisponible pour le moment"})");

    // Invalid UTF-8 from the workshop system must not break the turn.
    source->reponse =
        Json{{"client_connu", true}, {"prenom", "Ab\xC3"}, {"reparations", Json::array()}};
    EXPECT_NO_THROW(executer(TEL, "suivi_reparation", Json::object()));
    // The lone C3 byte is stored as U+FFFD, so the name in the database is valid UTF-8.
    EXPECT_EQ(conv().prenom, "Ab\xEF\xBF\xBD");
}

// The model's arguments are not taken at their word: whatever it sends, a hand-off is recorded,
// with each unusable value replaced by a default.
TEST_F(AgentTest, TransfertNormalise) {
    struct Cas {
        Json entree;
        const char* motif;
        std::string resume;
        const char* urgence;
    };
    // 1500 characters in 1501 bytes, well over the limit of 1000 characters that a summary is cut
    // to.
    const std::string long_resume = std::string(1499, 'a') + "é";
    // Unknown or non-text reasons become "autre", and a missing summary becomes empty. Urgency
    // must be exactly "haute", so "HAUTE" counts as normal. In the last case 3 accented letters
    // and 997 b's make 1000 characters, though 1003 bytes.
    const Cas cas[] = {
        {{{"motif", "remboursement"}, {"resume", "Veut être remboursé."}, {"urgence", "haute"}},
         "remboursement",
         "Veut être remboursé.",
         "haute"},
        {{{"motif", "caprice"}, {"resume", "x"}, {"urgence", "HAUTE"}}, "autre", "x", "normale"},
        {{{"motif", 3}, {"urgence", "urgent"}}, "autre", "", "normale"},
        {{{"motif", "urgence"}, {"resume", long_resume}, {"urgence", "haute"}},
         "urgence",
         std::string(1000, 'a'),
         "haute"},
        {{{"motif", "demande_humain"}, {"resume", "éèê" + std::string(1200, 'b')}},
         "demande_humain",
         "éèê" + std::string(997, 'b'),
         "normale"},
    };
    int i = 0;
    for (const auto& c : cas) {
        // A new number per case, so that each starts from a conversation not yet handed over and
        // the total at the end is one hand-off per case.
        std::string tel = "2250100000" + std::to_string(i++);
        auto [texte, erreur] = executer(tel, "transferer_humain", c.entree);
        EXPECT_EQ(texte,
                  "Transfert enregistré. Dis au client, en une ou deux phrases, qu'un membre de "
                  "l'équipe va lui répondre.");
        EXPECT_FALSE(erreur);
        auto cv = conv(tel);
        EXPECT_EQ(cv.etat, EtatConversation::humain) << c.entree;
        EXPECT_EQ(cv.motif, c.motif) << c.entree;
        EXPECT_EQ(cv.resume, c.resume) << c.entree;
        // Must hold before the next line reads through the optional.
        ASSERT_TRUE(cv.urgence) << c.entree;
        EXPECT_EQ(en_texte(*cv.urgence), c.urgence) << c.entree;
    }
    EXPECT_EQ(nb_transferts(), 5);
}

TEST_F(AgentTest, OutilInconnu) {
    // The boolean is the error flag. A tool name the agent does not know gives a result the model
    // can read rather than an exception.
    EXPECT_EQ(executer(TEL, "meteo", {{"ville", "Kora"}}),
              std::make_pair(std::string("Outil inconnu : meteo"), true));

    store->ajouter(TEL, Auteur::client, "Quel temps fait-il ?");
    // Scripted replies are used up in order: the first call gets the tool request, the second the
    // text. The unknown tool therefore costs one round and does not end the turn.
    faux.outil("meteo").texte("Je ne donne que le suivi des réparations.");
    EXPECT_EQ(tour(),
              (Resultat{"Je ne donne que le suivi des réparations.", false, {"meteo"}, false}));
    // The last message of the second call is the user turn that carries the tool results.
    Json resultat = envoyes(1).back()["content"][0];
    EXPECT_EQ(resultat["content"], "Outil inconnu : meteo");
    EXPECT_EQ(resultat["is_error"], true);
}

// Words written next to a tool call are kept for the customer. Each reply is trimmed, its text
// blocks are joined by a line break, and the replies are joined by a blank line.
TEST_F(AgentTest, TexteGardeAuFilDUnSuivi) {
    store->ajouter(TEL, Auteur::client, "Où en est VLK-A7K2 ?");
    faux.outil("suivi_reparation", {{"reference", "VLK-A7K2"}}, "  Je regarde votre dossier.  ")
        .message({{{"type", "text"}, {"text", " Bonne nouvelle,"}},
                  {{"type", "text"}, {"text", "il est prêt. "}}},
                 "end_turn");

    EXPECT_EQ(tour(), (Resultat{"Je regarde votre dossier.\n\nBonne nouvelle,\nil est prêt.",
                                false,
                                {"suivi_reparation"},
                                false}));

    Json premier = faux.corps_messages()[0];
    Json m = envoyes(1);
    // The second call repeats the customer's turn, then adds the model's own reply and the tool
    // result.
    ASSERT_EQ(m.size(), 3u);
    // The first turn must be resent exactly as before, time header included.
    EXPECT_EQ(m[0], premier["messages"][0]);
    EXPECT_EQ(m[1]["role"], "assistant");
    Json appel = m[1]["content"][1];
    EXPECT_EQ(m[1]["content"][0]["text"], "  Je regarde votre dossier.  ") << "sent back unchanged";
    EXPECT_EQ(appel["type"], "tool_use");
    EXPECT_EQ(m[2]["role"], "user");
    // The result must carry the id of the call it answers: that is how the model pairs the two.
    EXPECT_EQ(m[2]["content"], (Json::array({{{"type", "tool_result"},
                                              {"tool_use_id", appel["id"]},
                                              {"content", source->fiche.dump()},
                                              {"is_error", false}}})));
    EXPECT_EQ(source->vus(),
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{TEL, "VLK-A7K2"}}));
    EXPECT_EQ(conv().prenom, "Aïcha");
}

// A reply that holds both text and a hand-off completes the turn: the customer has his answer, so
// the model is not called again. The lookup asked for in the same reply is still run.
TEST_F(AgentTest, TexteEtTransfertTerminentLeTour) {
    store->ajouter(TEL, Auteur::client, "Je veux un remboursement.");
    faux.outils({{"suivi_reparation", Json::object()},
                 {"transferer_humain",
                  {{"motif", "remboursement"},
                   {"resume", "Demande un remboursement."},
                   {"urgence", "normale"}}}},
                "Je transmets votre demande à l'équipe.")
        .texte("Jamais demandé");

    EXPECT_EQ(tour(), (Resultat{"Je transmets votre demande à l'équipe.",
                                true,
                                {"suivi_reparation", "transferer_humain"},
                                false}));
    EXPECT_EQ(faux.requetes().size(), 1u);
    // The second scripted reply is left unused, which proves that no further call was made.
    EXPECT_EQ(faux.en_attente(), 1u);
    EXPECT_EQ(source->vus().size(), 1u);
    EXPECT_EQ(conv().motif, "remboursement");
    EXPECT_EQ(conv().resume, "Demande un remboursement.");
    EXPECT_EQ(nb_transferts(), 1);
}

// A hand-off without words would leave the customer with no answer, so its result goes back to the
// model, which then writes the closing message. The hand-off is still recorded once.
TEST_F(AgentTest, TransfertSansTexteRendLaMainAuModele) {
    store->ajouter(TEL, Auteur::client, "Je veux parler à quelqu'un.");
    faux.outil("transferer_humain",
               {{"motif", "demande_humain"}, {"resume", "Veut un humain."}, {"urgence", "normale"}})
        .texte("Un membre de l'équipe va vous répondre demain à 8 h.");

    EXPECT_EQ(tour(), (Resultat{"Un membre de l'équipe va vous répondre demain à 8 h.",
                                true,
                                {"transferer_humain"},
                                false}));
    Json resultat = envoyes(1).back()["content"][0];
    EXPECT_EQ(resultat["type"], "tool_result");
    EXPECT_EQ(resultat["is_error"], false);
    EXPECT_EQ(conv().etat, EtatConversation::humain);
    EXPECT_EQ(nb_transferts(), 1);
}

TEST_F(AgentTest, CinqToursDOutilsPuisSecours) {
    // With a transfer among them: the tool's hand-off stands, no second one.
    store->ajouter(TEL, Auteur::client, "Bonjour");
    Json transfert = {
        {"motif", "info_inconnue"}, {"resume", "Question sur les pièces."}, {"urgence", "normale"}};
    // Five replies that all ask for tools use up the turn's limit. "Un instant." is dropped with
    // the rest, since the fallback sends the waiting message in place of the model's text.
    faux.outil("suivi_reparation")
        .outil("suivi_reparation", {}, "Un instant.")
        .outil("transferer_humain", transfert)
        .outil("suivi_reparation")
        .outil("suivi_reparation");
    std::vector<std::string> attendus = {"suivi_reparation", "suivi_reparation",
                                         "transferer_humain", "suivi_reparation",
                                         "suivi_reparation"};
    EXPECT_EQ(tour(), (Resultat{ATTENTE, true, attendus, true}));
    EXPECT_EQ(faux.requetes().size(), 5u);
    EXPECT_EQ(source->vus().size(), 4u) << "the fifth call's tools are run too";
    // The summary is the one the model gave to its tool, not the fallback's reason, which would
    // have replaced a more useful note for the team.
    EXPECT_EQ(conv().resume, "Question sur les pièces.");
    EXPECT_EQ(nb_transferts(), 1);

    // Without a transfer: the fallback hands over with its reason.
    const std::string tel = "22507000002";
    store->ajouter(tel, Auteur::client, "Bonjour");
    for (int i = 0; i < 5; ++i) faux.outil("suivi_reparation");
    EXPECT_EQ(tour(tel),
              (Resultat{ATTENTE, true, std::vector<std::string>(5, "suivi_reparation"), true}));
    EXPECT_EQ(conv(tel).resume, "Trop d'appels d'outils dans un seul tour.");
    // Counted over both conversations: one hand-off from the tool, one from the fallback.
    EXPECT_EQ(nb_transferts(), 2);
}

// A paused reply is unfinished, so its text is not an answer. That differs from text beside a call
// to one of the agent's own tools, which is kept.
TEST_F(AgentTest, PauseDuTourContinueSansEnvoyerLeTexteIntermediaire) {
    store->ajouter(TEL, Auteur::client, "Bonjour");
    const Json pause = {{{"type", "text"}, {"text", "I'll search for that."}},
                        {{"type", "server_tool_use"},
                         {"id", "srvtoolu_1"},
                         {"name", "web_search"},
                         {"input", {{"query", "x"}}}}};
    faux.message(pause, "pause_turn").texte("Votre écran arrive demain.");
    const auto r = tour();
    EXPECT_EQ(r.texte, "Votre écran arrive demain.");
    EXPECT_FALSE(r.secours);
    const auto corps = faux.corps_messages();
    ASSERT_EQ(corps.size(), 2u);
    // The paused turn goes back as the assistant's, for the model to continue.
    EXPECT_EQ(corps[1]["messages"].back(), (Json{{"role", "assistant"}, {"content", pause}}));
}

// A refusal drops what earlier rounds had written: the customer gets the waiting message alone,
// not "Je vérifie votre dossier." followed by it.
TEST_F(AgentTest, RefusApresUnTourDOutilsAbandonneLesTextes) {
    store->ajouter(TEL, Auteur::client, "Bonjour");
    faux.outil("suivi_reparation", {}, "Je vérifie votre dossier.").refus();
    EXPECT_EQ(tour(), (Resultat{ATTENTE, true, {"suivi_reparation"}, true}));
    EXPECT_EQ(conv().resume, "Demande refusée par les filtres de sécurité.");
}

// Whatever makes the model's answer unusable, the customer gets the waiting message and the team
// gets a hand-off whose summary says why.
TEST_F(AgentTest, ChaqueRaisonDeSecoursDevientLeResume) {
    struct Cas {
        const char* raison;
        std::function<void(FauxModele&)> script;
    };
    // Scripts show how often a call is tried: cuts and 529 or 500 errors are scripted three times
    // and all used, while 401 and 403 end the turn at once. A 200 whose body is not a message
    // counts as a service error.
    const Cas cas[] = {
        {"Agent indisponible (erreur API) : clé refusée", [](auto& f) { f.erreur(401); }},
        {"Agent indisponible (erreur API) : accès refusé", [](auto& f) { f.erreur(403); }},
        {"Agent indisponible (erreur API) : service injoignable",
         [](auto& f) { f.coupure().coupure().coupure(); }},
        {"Agent indisponible (erreur API) : service surchargé",
         [](auto& f) { f.erreur(529).erreur(500).erreur(529); }},
        {"Agent indisponible (erreur API) : erreur du service", [](auto& f) { f.brut(200, "{}"); }},
        {"Demande refusée par les filtres de sécurité.", [](auto& f) { f.refus(); }},
        {"Réponse de l'agent tronquée.", [](auto& f) { f.tronque(); }},
        {"Réponse vide de l'agent.", [](auto& f) { f.texte(" \n "); }},
        {"Réponse vide de l'agent.", [](auto& f) { f.message(Json::array(), "end_turn"); }},
        {"Réponse vide de l'agent.", [](auto& f) { f.message(Json::array(), "tool_use"); }},
        {"Conversation trop longue pour le modèle.",
         [](auto& f) {
             // Text cut off by the context limit is dropped, since half a sentence must not reach
             // the customer.
             f.message({{{"type", "text"}, {"text", "Bonjour, concernant votre"}}},
                       "model_context_window_exceeded");
         }},
        {"Réponse vide de l'agent.",
         [](auto& f) { f.outil("suivi_reparation", {}, "Je regarde.").texte(""); }},
        {"Trop d'appels d'outils dans un seul tour.",
         [](auto& f) {
             // Scripts MAX_TOURS_OUTILS + 1 paused replies. The check further down that none is
             // left shows that the turn uses every one of them before giving up, so pauses count
             // against the limit as tool rounds do.
             for (int n = 0; n <= agent::MAX_TOURS_OUTILS; ++n)
                 f.message({{{"type", "text"}, {"text", "Je cherche."}}}, "pause_turn");
         }},
    };
    int i = 0;
    for (const auto& c : cas) {
        std::string tel = "2250200000" + std::to_string(i++);
        store->ajouter(tel, Auteur::client, "Bonjour");
        c.script(faux);
        const auto r = tour(tel);
        EXPECT_EQ(r.texte, ATTENTE) << c.raison;
        EXPECT_TRUE(r.secours) << c.raison;
        auto cv = conv(tel);
        EXPECT_EQ(cv.etat, EtatConversation::humain);
        EXPECT_EQ(cv.motif, "autre");
        EXPECT_EQ(cv.resume, c.raison);
        EXPECT_EQ(cv.urgence, Urgence::normale);
        // Every scripted reply must be used: one left over would be served to the next case and
        // spoil its result.
        EXPECT_EQ(faux.en_attente(), 0u) << c.raison;
        // Only a call the API did not answer leaves the agent marked failing.
        const std::string api = "Agent indisponible (erreur API) : ";
        // One agent serves the whole table, so the refusal that follows the API errors also shows
        // that an answered call clears an earlier failure.
        auto panne = agent->panne();
        if (std::string(c.raison).starts_with(api)) {
            ASSERT_TRUE(panne) << c.raison;
            // The failure's kind is the part after the prefix, for example "clé refusée".
            EXPECT_EQ(panne->genre, std::string(c.raison).substr(api.size()));
            // 19 characters is the length of a date and time to the second, as in "2025-03-05
            // 14:07:00".
            EXPECT_EQ(panne->quand.size(), 19u) << panne->quand;
        } else {
            EXPECT_FALSE(panne) << c.raison;
        }
    }
    EXPECT_EQ(nb_transferts(), static_cast<long long>(std::size(cas)));
}

TEST_F(AgentTest, SansCleSecoursSansAppel) {
    // A key made of blanks counts as none: the agent drops the client it had and is no longer
    // active.
    agent->definir_cle("  \t ");
    EXPECT_FALSE(agent->actif());
    store->ajouter(TEL, Auteur::client, "Bonjour");
    // No waiting message is given here, so the agent's default text is sent. The conversation is
    // still handed over, with the missing key as its summary.
    EXPECT_EQ(repondre(TEL, PRESENCE), (Resultat{std::string(MSG_TRANSFERT), true, {}, true}));
    EXPECT_EQ(conv().resume, "Agent non configuré : clé API Anthropic absente.");
    EXPECT_TRUE(faux.requetes().empty());

    // A blank waiting message would leave the customer without a word.
    store->ajouter("22507000009", Auteur::client, "Bonjour");
    EXPECT_EQ(repondre("22507000009", PRESENCE, " ").texte, MSG_TRANSFERT);
}

// Key handling: the clients made from a key call the model API's address of
// the agent's settings.
class CleTest : public AgentTest {
  protected:
    ReglagesModele reglages() const { return {.url = faux.url()}; }
};

TEST_F(CleTest, DefinirCleRogneLaCleOuRetireLeClient) {
    // Replaces the fixture's agent by one with neither client nor key; the settings passed here
    // are what later clients are built from.
    agent = std::make_unique<Agent>(source, Profil{}, nullptr, "", reglages());
    EXPECT_FALSE(agent->actif());
    agent->definir_cle("  sk-nouvelle \n");
    ASSERT_TRUE(agent->actif());
    store->ajouter(TEL, Auteur::client, "Bonjour");
    faux.texte("Bonjour !");
    EXPECT_EQ(tour().texte, "Bonjour !");
    // Pasted keys often bring blanks or a line break, which must not end up in the request's
    // header.
    EXPECT_EQ(faux.requetes().at(0).entete("x-api-key"), "sk-nouvelle");

    agent->definir_cle("");
    EXPECT_FALSE(agent->actif());

    // Built without a client: the key given, if any.
    EXPECT_TRUE(Agent(source, {}, nullptr, "sk-donnee").actif());
    // A blank key is treated as none. These two agents get no address for the API because they are
    // only asked whether they are active and make no call.
    EXPECT_FALSE(Agent(source, {}, nullptr, " ").actif());
}

TEST_F(CleTest, NouvelleCleEffaceLaPanneQueLAncienClientNeRemetPas) {
    // Keys given later make clients of the fake too.
    agent = std::make_unique<Agent>(source, Profil{}, nullptr, "sk-test", reglages());
    store->ajouter(TEL, Auteur::client, "Bonjour");
    faux.erreur(401);
    tour();
    ASSERT_TRUE(agent->panne());
    // The recorded failure concerned the old key, so it is cleared as soon as a new one is set,
    // without waiting for a call to succeed.
    agent->definir_cle("sk-nouvelle");
    EXPECT_FALSE(agent->panne());

    // A call on the old client that fails once the key was replaced.
    struct Remplace : ClientModele {
        // Run in the middle of the model call, so that the test can change the agent's key at that
        // exact moment.
        std::function<void()> pendant;
        Json creer_message(const Json&, Echeance) override {
            // The order matters: the key is replaced first, then the call fails, so the error
            // comes back to an agent that already has another client.
            pendant();
            throw ErreurApi(GenreErreur::authentification, "refusée", 401);
        }
        Json modele(const std::string&) override { return {}; }
    };
    auto ancien = std::make_shared<Remplace>();
    // Calls back into the agent from inside its own turn, on the same thread. The agent must
    // therefore hold no lock that definir_cle() needs while it waits for the model.
    ancien->pendant = [this] { agent->definir_cle("sk-suivante"); };
    agent->definir_client(ancien);
    store->ajouter(TEL, Auteur::client, "Encore");
    tour();
    // A failure counts only if its client is still the current one; otherwise the new key would be
    // shown as refused because of the old one.
    EXPECT_FALSE(agent->panne());

    // The new client's own failure still shows.
    store->ajouter(TEL, Auteur::client, "Toujours là ?");
    // Reaches the client that the replacement made for "sk-suivante", which calls the fake thanks
    // to the settings given at construction.
    faux.erreur(401);
    tour();
    ASSERT_TRUE(agent->panne());
    EXPECT_EQ(agent->panne()->genre, "clé refusée");
}

TEST_F(CleTest, TesterCle) {
    struct Cas {
        std::function<void(FauxModele&)> script;
        bool ok;
        const char* message;
    };
    // The first case scripts nothing, so the fake gives its ordinary answer. A 403 means a good
    // key without access to the model, hence its own message. The body "[]" is valid JSON but not
    // an object, so it counts as a service error.
    const Cas cas[] = {
        {[](auto&) {}, true, "Clé valide."},
        {[](auto& f) { f.erreur(401); }, false, "Clé refusée par Anthropic."},
        {[](auto& f) { f.erreur(403); }, false, "Clé valide mais sans accès à ce modèle."},
        {[](auto& f) { f.coupure(); }, false, "Anthropic injoignable (connexion Internet ?)."},
        {[](auto& f) { f.erreur(529); }, false, "Erreur Anthropic : service surchargé."},
        {[](auto& f) { f.brut(200, "[]"); }, false, "Erreur Anthropic : erreur du service."},
    };
    for (const auto& c : cas) {
        // The fake keeps its requests from case to case, so each case is measured from the count
        // before it.
        std::size_t avant = faux.requetes().size();
        c.script(faux);
        EXPECT_EQ(tester_cle("  sk-a-tester  ", reglages()), (VerificationCle{c.ok, c.message}));
        auto r = faux.requetes();
        ASSERT_EQ(r.size(), avant + 1) << c.message << ": one look-up, never retried";
        EXPECT_EQ(r.back().methode, "GET");
        EXPECT_EQ(r.back().chemin, "/v1/models/" + MODELE);
        EXPECT_EQ(r.back().entete("x-api-key"), "sk-a-tester");
    }
    EXPECT_EQ(faux.en_attente(), 0u);
}

// Profile, source and client are replaced by another thread while turns run. Each turn must still
// finish, and each request must carry one shop's instructions whole, never a mixture.
TEST_F(AgentTest, ReconfigurationPendantLesTours) {
    store->ajouter(TEL, Auteur::client, "Bonjour");
    const Profil a = atelier("Atelier A");
    const Profil b = atelier("Atelier B");
    // The three blocks a request may hold: that of the fixture's profile, used until the first
    // change, and those of the two profiles that alternate.
    const Json blocs = {bloc_systeme(construire_consignes(atelier("Atelier Nord"))),
                        bloc_systeme(construire_consignes(a)),
                        bloc_systeme(construire_consignes(b))};
    // Atomic because one thread writes it while the other reads it.
    std::atomic<bool> fini = false;
    std::thread reglages([&] {
        for (int i = 0; !fini; ++i) {
            agent->configurer(i % 2 ? a : b);
            agent->definir_source(std::make_shared<SourceScriptee>());
            agent->definir_client(client_http("cle-test", {.base_url = faux.url()}));
        }
    });
    // All twelve replies are queued before the first turn. The answers are not added to the
    // history, so the customer's "Bonjour" stays last and each of the six turns has something to
    // answer.
    for (int i = 0; i < 6; ++i) faux.outil("suivi_reparation").texte("ok");
    // EXPECT rather than ASSERT: leaving the test early would destroy a thread that was not
    // joined, which ends the whole program.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tour().texte, "ok");
    fini = true;
    // Waits for the other thread before the agent it uses is torn down.
    reglages.join();
    for (const Json& corps : faux.corps_messages())
        EXPECT_TRUE(std::find(blocs.begin(), blocs.end(), corps["system"]) != blocs.end());
}

}  // namespace
}  // namespace velk::agent

// ---- a draft for the team ----

namespace velk::agent {

namespace {

class PropositionTest : public AgentTest {
  protected:
    // Unlike repondre(), commits nothing: a draft has no decision to store. No waiting message is
    // passed either, since a failed draft reports its reason in `erreur` and leaves `texte` empty.
    Proposition proposer() {
        return agent->proposer(
            {TEL, store->messages(TEL, 0, HISTORIQUE_MAX), 0, QUAND, PRESENCE, std::nullopt});
    }
};

}  // namespace

TEST_F(PropositionTest, UnAppelAvecLeStatutDuNumeroQuiEcritEtSansOutilDeTransfert) {
    store->ajouter(TEL, Auteur::client, "Bonjour");
    store->ajouter(TEL, Auteur::agent, "Bonjour, que puis-je faire ?");
    // Names another phone number on purpose, to check that it is not the one looked up.
    store->ajouter(TEL, Auteur::client, "Mon iPhone est prêt ? Et celui du 2250700000009 ?");
    faux.texte("Bonjour Aïcha, votre appareil est prêt.");
    // Taken before the draft, to show afterwards that no message was added.
    const auto avant = store->messages(TEL);

    EXPECT_EQ(proposer(),
              (Proposition{"Bonjour Aïcha, votre appareil est prêt.", "", {"suivi_reparation"}}));

    // The number is the conversation's, never one the customer typed.
    EXPECT_EQ(source->vus(), (decltype(source->vus()){{TEL, std::nullopt}}));
    const auto corps = faux.corps_messages();
    ASSERT_EQ(corps.size(), 1u) << "one call";
    const Json& c = corps[0];
    EXPECT_EQ(c["tools"], Json::array({OUTIL_SUIVI})) << "no tool but the status lookup";
    // The lookup is already among the messages, as a call with its result; "none" keeps the model
    // from asking for another tool instead of writing.
    EXPECT_EQ(c["tool_choice"], (Json{{"type", "none"}}));
    EXPECT_EQ(c["max_tokens"], MAX_TOKENS_PROPOSITION);
    // The agent's own instructions, cached as every turn's, then the draft's.
    EXPECT_EQ(c["system"][0], bloc_systeme(construire_consignes(atelier("Atelier Nord")))[0]);
    EXPECT_EQ(c["system"][1]["text"], CONSIGNE_PROPOSITION);
    // The customer's turn with its header, then the lookup's call and its result.
    const Json& m = c["messages"];
    // Customer, agent, customer with the header, then the lookup as an assistant's call and the
    // user turn that answers it.
    ASSERT_EQ(m.size(), 5u);
    const std::string question = m[2]["content"];
    EXPECT_TRUE(question.starts_with(_horodatage(QUAND) + "\n[" + PRESENCE + "]\n")) << question;
    EXPECT_EQ(m[3]["content"][0]["name"], "suivi_reparation");
    const Json& resultat = m[4]["content"][0];
    // The lookup was not asked for by the model, yet its call and result must share an id like any
    // other pair.
    EXPECT_EQ(resultat["tool_use_id"], m[3]["content"][0]["id"]);
    EXPECT_EQ(Json::parse(resultat["content"].get<std::string>()), source->fiche);
    EXPECT_EQ(resultat["is_error"], false);
    // A draft decides nothing: no hand-off, no message, no first name stored.
    EXPECT_EQ(store->messages(TEL), avant);
    EXPECT_EQ(conv().etat, EtatConversation::agent);
    // The lookup did return "Aïcha", but a draft does not store it, whereas an ordinary turn does.
    EXPECT_FALSE(conv().prenom);
}

// An ordinary turn does nothing when the team spoke last; a draft is asked for by a person, so it
// is made all the same.
TEST_F(PropositionTest, ApresLEquipeRienDeNouveauEtUnOutilQuandMemeNEstPasUneReponse) {
    store->ajouter(TEL, Auteur::client, "Je veux un remboursement");
    store->ajouter(TEL, Auteur::technicien, "Nous regardons cela.");
    // The fake asks for a tool although the request forbids it. The tool must not be run, and a
    // reply without text is reported as a failed draft.
    faux.outil("transferer_humain",
               {{"motif", "remboursement"}, {"resume", "x"}, {"urgence", "normale"}});

    const Proposition p = proposer();
    EXPECT_EQ(p.texte, "");
    EXPECT_EQ(p.erreur,
              "Le modèle n'a proposé aucun texte : réessayez ou écrivez la réponse vous-même.");
    EXPECT_EQ(conv().etat, EtatConversation::agent) << "the draft has no hand-off";
    const auto corps = faux.corps_messages();
    ASSERT_EQ(corps.size(), 1u);
    // After the team's words the model is told nothing new came, before the lookup.
    const Json& m = corps[0]["messages"];
    // Checked before the elements are read: the customer, the team's reply as the assistant's, the
    // notice that nothing new came, then the lookup and its result.
    ASSERT_EQ(m.size(), 5u);
    const std::string tour = m[2]["content"];
    EXPECT_NE(tour.find("Pas de nouveau message du client"), std::string::npos) << tour;
}

TEST_F(PropositionTest, EchecsDonnentUneRaisonEnFrancaisSansTexte) {
    struct Cas {
        const char* nom;
        // Takes no argument, unlike the scripts of the other tables, because the last case changes
        // the agent and not the fake.
        std::function<void()> preparer;
        std::string erreur;
    };
    const std::vector<Cas> cas = {
        {"clé refusée", [&] { faux.erreur(401); },
         "Proposition impossible : l'assistant ne répond pas pour le moment (clé refusée). "
         "Réessayez dans un instant."},
        {"refus", [&] { faux.refus(); },
         "Le modèle a refusé de proposer une réponse pour cette conversation."},
        {"tronquée", [&] { faux.tronque(); },
         "Proposition trop longue, interrompue : réessayez ou écrivez la réponse vous-même."},
        {"vide", [&] { faux.texte("  "); },
         "Le modèle n'a proposé aucun texte : réessayez ou écrivez la réponse vous-même."},
        {"outil appelé malgré tout", [&] { faux.outil("suivi_reparation"); },
         "Le modèle n'a proposé aucun texte : réessayez ou écrivez la réponse vous-même."},
        // Last: the agent keeps no client after it.
        {"sans clé", [&] { agent->definir_cle(""); },
         "Proposition impossible : aucune clé API Anthropic n'est enregistrée (Réglages, onglet "
         "Assistant)."},
    };
    store->ajouter(TEL, Auteur::client, "Bonjour");
    for (const auto& c : cas) {
        c.preparer();
        const Proposition p = proposer();
        EXPECT_EQ(p.texte, "") << c.nom;
        EXPECT_EQ(p.erreur, c.erreur) << c.nom;
        // Nothing may be left over for the next case. It also shows that a tool request ends the
        // draft after one call.
        EXPECT_EQ(faux.en_attente(), 0u) << c.nom;
    }
    EXPECT_EQ(conv().etat, EtatConversation::agent);
    // Nothing to answer yet: no call at all.
    const auto appels = faux.corps_messages().size();
    // The agent has lost its key by now, yet the reason given is the empty history: that is
    // checked before the key.
    const Proposition vide =
        agent->proposer({"22507000002", Json::array(), 0, QUAND, PRESENCE, std::nullopt});
    EXPECT_EQ(vide.erreur, "Aucun message du client à qui répondre pour l'instant.");
    EXPECT_EQ(faux.corps_messages().size(), appels);
}

}  // namespace velk::agent
