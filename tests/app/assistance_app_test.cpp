// The assistant working for the team, over HTTP against the fakes: a reply
// drafted on demand and never sent by itself, the summary at the top of a
// handed-over conversation, "Prévenir le client" for a ready repair through
// the chosen template, and this month's figures on the dashboard.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/agent.h"
#include "fakes/faux_atelier.h"
#include "fakes/faux_graph.h"
#include "fakes/faux_modele.h"
#include "pipeline/propositions.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

constexpr const char* PHONE_ID = "109876543210";
constexpr const char* TEL = "2250501234567";
constexpr const char* TEL2 = "2250501234568";

// Both test numbers get this same file: one repair finished, dated and priced, the other still
// under way with a null end date. The tests rely on that contrast to tell a ready repair from one
// that isn't.
const char* const KOFFI = R"({"client_connu": true, "prenom": "Koffi", "reparations": [
  {"reference": "VLK-B3M9", "statut_libelle": "Terminée, prête à récupérer",
   "appareil": "iPhone 11", "terminee_le": "2025-03-08", "devis_montant": 45000},
  {"reference": "VLK-EN1", "statut_libelle": "En réparation", "appareil": "Tablette",
   "terminee_le": null}]})";

// The four numbered fields are filled in order from c1 to c4, as choisir_modele() maps them.
const std::string TEXTE_PRET = "Bonjour {{1}}, votre {{2}} ({{3}}) est prête. À régler : {{4}}.";

// Shared setup: the program is linked to the fake workshop, and the helpers below drive it through
// the signed-in browser or read its store directly.
class Assistance : public test::AppConnectee {
  protected:
    Assistance() : AppConnectee({.heure = temps::maintenant_local()}) {
        store().set_param("meta_secret", "secret");
        store().set_param("meta_phone_id", PHONE_ID);
        store().set_param("meta_jeton", "jeton-graph");
        store().set_param("source", "atelier");
        store().set_param("atelier_url", atelier.url());
        store().set_param("atelier_jeton", "jeton-agent-test");
        // One approved and one rejected template, so that the tests can check both what may be
        // chosen and what is refused.
        store().set_param("meta_modeles", Json::array({{{"nom", "reparation_prete"},
                                                        {"langue", "fr"},
                                                        {"statut", "APPROVED"},
                                                        {"texte", TEXTE_PRET}},
                                                       {{"nom", "promo"},
                                                        {"langue", "fr"},
                                                        {"statut", "REJECTED"},
                                                        {"texte", "Promo {{1}}"}}}));
        pipeline().regler_pauses_envoi({0ms, 0ms});
        app->app().agent()->definir_cle("cle-test");
        // TEL and TEL2 return the same repairs, so a difference between the two conversations can
        // only come from the conversations themselves.
        atelier.repondre_json(TEL, KOFFI);
        atelier.repondre_json(TEL2, KOFFI);
    }

    // The first call is made for its effect on the store, its result being dropped; the channel is
    // set after it.
    void whatsapp(const std::string& tel) {
        store().conversation(tel);
        store().maj_conversation(tel, {{"canal", "whatsapp"}});
    }
    // A request that got no answer fails the test and yields a null Json. A body that isn't JSON
    // yields a discarded value instead of throwing, so the comparison that follows is what fails.
    Json json(const httplib::Result& r) {
        EXPECT_TRUE(r);
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }
    // The browser is a parameter because one test asks from two sessions at once.
    Json proposer(test::Navigateur& qui, const std::string& tel = TEL) {
        return json(qui.post("/c/" + tel + "/proposer"));
    }
    // Figures since the first of the current month: the first 8 characters of the store's time
    // keep the year and month, so 2025-03-08 gives "2025-03-" and then "2025-03-01".
    Json chiffres() {
        return store().chiffres_assistance(store().maintenant().substr(0, 8) + "01");
    }
    Json dossier(const std::string& tel = TEL) {
        return json(nav->get("/api/c/" + tel + "/reparations"));
    }
    httplib::Result prevenir(const std::string& reference, const std::string& tel = TEL) {
        return nav->post("/c/" + tel + "/prevenir", {{"reference", reference}});
    }
    // The ASSERTs here leave only this helper, not the test that called it: after a failure the
    // test still runs on, without a chosen template.
    void choisir_modele() {
        auto r = nav->post("/reglages/whatsapp/modele_pret", {{"nom", "reparation_prete"},
                                                              {"langue", "fr"},
                                                              {"c1", "prenom"},
                                                              {"c2", "appareil"},
                                                              {"c3", "reference"},
                                                              {"c4", "montant"}});
        ASSERT_EQ(r->status, 302);
        // The redirect alone proves nothing, since a refused template answers 302 as well; the
        // category of the last flash message tells them apart.
        ASSERT_EQ(nav->session()["_flashes"].back()[0], "ok");
    }

    // Built after the base class but before the constructor's body, which is why atelier.url() can
    // be used in the body and not in the base's initialiser.
    fakes::FauxAtelier atelier;
};

}  // namespace

// ---- the draft ----

TEST_F(Assistance, PropositionDansLaBoiteJamaisEnvoyeePuisCompteeALEnvoi) {
    whatsapp(TEL);
    // The text names a second phone number on purpose: the workshop lookup checked below must
    // carry TEL, not a number the customer typed.
    store().ajouter(TEL, Auteur::client, "Mon iPhone est prêt ? Et le 2250700000009 ?");
    // Taken before the draft, to prove that drafting leaves the conversation's messages unchanged.
    const auto avant = store().messages(TEL);
    modele.texte("Bonjour Koffi,\nvotre iPhone 11 est prêt.");

    const Json p = proposer(*nav);
    EXPECT_EQ(p["texte"], "Bonjour Koffi,\nvotre iPhone 11 est prêt.");
    // The id has to be an integer because the form posts below send it back to tie the reply to
    // its draft.
    ASSERT_TRUE(p["proposition"].is_number_integer()) << p;
    // The lookup read the conversation's number, and the draft offered no other tool.
    EXPECT_EQ(atelier.derniere().query, (httplib::Params{{"telephone", TEL}}));
    // A single model request although the workshop was queried: the repairs were looked up without
    // a round trip through a tool call.
    ASSERT_EQ(modele.corps_messages().size(), 1u);
    EXPECT_EQ(modele.corps_messages()[0]["tools"], Json::array({agent::OUTIL_SUIVI}));
    // Nothing sent, nothing stored, the conversation still the agent's.
    EXPECT_TRUE(graph.envois().empty());
    EXPECT_EQ(store().messages(TEL), avant);
    EXPECT_EQ(store().conversation(TEL).etat, EtatConversation::agent);
    // The draft counts as soon as it is asked for, before any reply is sent.
    EXPECT_EQ(chiffres()["propositions"], 1);

    // Sent as written (its line break as a browser's form sends it), then a second one edited.
    auto r = nav->post(std::string("/c/") + TEL + "/repondre",
                       {{"texte", "Bonjour Koffi,\r\nvotre iPhone 11 est prêt."},
                        {"proposition", p["proposition"].dump()}});
    ASSERT_EQ(r->status, 302);
    modele.texte("Votre iPhone vous attend.");
    // The reply posted next adds words to this draft, so it must count as edited and not as sent
    // unchanged.
    const Json p2 = proposer(*nav);
    nav->post(std::string("/c/") + TEL + "/repondre",
              {{"texte", "Votre iPhone vous attend, à tout à l'heure !"},
               {"proposition", p2["proposition"].dump()}});
    // A draft counts once, and only on its own conversation.
    nav->post(std::string("/c/") + TEL + "/repondre",
              {{"texte", "Encore"}, {"proposition", p2["proposition"].dump()}});
    // This draft belongs to TEL and was already counted there, so posting its id from TEL2 must
    // change no figure.
    nav->post(std::string("/c/") + TEL2 + "/repondre",
              {{"texte", "Autre"}, {"proposition", p["proposition"].dump()}});
    // Two drafts were asked for: the first counts as sent unchanged in spite of its \r\n, the
    // second as edited. The last two posts add nothing.
    EXPECT_EQ(
        chiffres(),
        (Json{{"propositions", 2}, {"telles_quelles", 1}, {"modifiees", 1}, {"avis_prets", 0}}));
    const std::string tableau = nav->get("/")->body;
    EXPECT_NE(tableau.find("Propositions envoyées telles quelles"), std::string::npos);
}

TEST_F(Assistance, PanneDuModeleDitEnFrancaisEtUneSeuleALaFoisParPersonne) {
    store().ajouter(TEL, Auteur::client, "Bonjour");
    for (int i = 0; i < 3; ++i) modele.erreur(529);  // every retry of the one call
    Json p = proposer(*nav);
    EXPECT_EQ(p, (Json{{"erreur",
                        "Proposition impossible : l'assistant ne répond pas pour le "
                        "moment (service surchargé). Réessayez dans un instant."}}));
    EXPECT_EQ(chiffres()["propositions"], 1) << "a failed request was asked all the same";

    // While one of theirs runs, the same person gets no second call.
    std::promise<void> liberation;
    // Shared with the fake model, which signals through it that the held request has arrived.
    auto arrivee = std::make_shared<std::promise<void>>();
    modele.retenu(liberation.get_future().share(), "Bonjour !", arrivee);
    // A second session of the same account: the limit must follow the person, not the browser
    // session.
    test::Navigateur meme(*app);
    meme.connecter("admin", "motdepasse1");
    auto premiere = std::async(std::launch::async, [&] { return proposer(*nav); });
    // Without this wait the second request could reach the model first and take the held answer,
    // and the refusal below would depend on timing.
    ASSERT_EQ(arrivee->get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(proposer(meme), (Json{{"erreur", pipeline::Propositions::DEJA_EN_COURS}}));
    // Must come before premiere.get(), which would otherwise wait forever for an answer that is
    // still held.
    liberation.set_value();
    EXPECT_EQ(premiere.get()["texte"], "Bonjour !");
    // Three failed attempts of the first draft plus the held one make 4: the refused request never
    // reached the model.
    EXPECT_EQ(modele.corps_messages().size(), 4u);
}

// ---- the summary at the hand-off ----

TEST_F(Assistance, ResumeEnTeteDeLaConversationTransferee) {
    // One hand-off: script queues the model's answers before the customer writes, and attendus
    // lists the texts the summary must contain.
    struct Cas {
        const char* tel;
        std::function<void()> script;
        std::vector<std::string> attendus;
    };
    const std::vector<Cas> cas = {
        {TEL,
         [&] {
             // Two model turns: the tool call that hands the conversation over with its reason and
             // summary, then the words sent to the customer.
             modele
                 .outil("transferer_humain", {{"motif", "remboursement"},
                                              {"resume", "Veut être remboursé de l'écran."},
                                              {"urgence", "normale"}})
                 .texte("Un membre de l'équipe va vous répondre.");
         },
         {"Transfert à l'équipe · Remboursement", "Résumé de l'agent :",
          "Veut être remboursé de l&apos;écran.", "Le client a demandé :", "Je veux être remboursé",
          "L'agent a déjà répondu :", "Un membre de l&apos;équipe va vous répondre."}},
        // The fallback: no words from the model, only why.
        {TEL2,
         [] {},
         {"Transfert à l'équipe · Autre",
          "L'agent n'a pas pu répondre :", "Agent indisponible (erreur API)",
          "Je veux être remboursé", "L'agent n'avait encore rien répondu."}},
    };
    // Template words as written, stored values escaped.
    for (const auto& c : cas) {
        c.script();
        pipeline().recevoir(Client(c.tel), "Je veux être remboursé");
        // Checked right after recevoir() returns, so the hand-off has to be complete by then.
        // ASSERT because the page has no summary to read otherwise.
        ASSERT_EQ(store().conversation(c.tel).etat, EtatConversation::humain) << c.tel;
        // In the same second (the test's clock stands still), after the hand-off.
        pipeline().recevoir(Client(c.tel), "Vous êtes là ?");
        const std::string page = nav->get(std::string("/c/") + c.tel)->body;
        const auto debut = page.find(R"(id="resume-transfert")");
        ASSERT_NE(debut, std::string::npos) << c.tel;
        // Only the summary block is searched, up to its closing tag: the customer's words may also
        // stand in the message list, where finding them would prove nothing.
        const std::string resume = page.substr(debut, page.find("</details>", debut) - debut);
        for (const auto& t : c.attendus) EXPECT_NE(resume.find(t), std::string::npos) << c.tel << t;
        // Both messages bear the same time, so a summary that picked messages by time alone would
        // wrongly include this one.
        EXPECT_EQ(resume.find("Vous êtes là ?"), std::string::npos) << c.tel;
        EXPECT_NE(page.find(R"(id="resume-conv" data-remplace="1" hidden)"), std::string::npos);
    }
    // A takeover from the console is no hand-off of the agent's.
    store().conversation("2250501234569");
    // The conversation passes to a person here too, but with no reason or summary from the agent,
    // so the block must be absent.
    nav->post("/c/2250501234569/reprendre");
    EXPECT_EQ(nav->get("/c/2250501234569")->body.find(R"(id="resume-transfert")"),
              std::string::npos);
}

// ---- "Prévenir le client" ----

TEST_F(Assistance, PrevenirEnvoieLeModeleRempliDepuisLeDossier) {
    whatsapp(TEL);
    // With no template chosen, the file reports that notice is impossible and the post is refused
    // with the reason.
    EXPECT_EQ(dossier()["prevenir"]["possible"], false);
    auto r = prevenir("VLK-B3M9");
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Aucun modèle « réparation prête » n'est choisi"), std::string::npos);

    // The settings offer the approved template only, its fields to map.
    const std::string reglages = nav->get("/reglages?onglet=whatsapp")->body;
    EXPECT_NE(reglages.find(R"(id="modele-pret-wa")"), std::string::npos);
    EXPECT_NE(reglages.find(R"(name="c4")"), std::string::npos);
    EXPECT_EQ(nav->post("/reglages/whatsapp/modele_pret",
                        {{"nom", "promo"}, {"langue", "fr"}, {"c1", "prenom"}})
                  ->status,
              302);
    // The rejected template also redirects, but with a warning, and the choice made next starts
    // from no template.
    EXPECT_EQ(nav->session()["_flashes"].back()[0], "alerte");
    choisir_modele();
    EXPECT_EQ(dossier()["prevenir"]["possible"], true);

    // No customer message within 24 hours: the template, its parameters filled.
    r = prevenir("VLK-B3M9");
    ASSERT_EQ(r->status, 302);
    ASSERT_EQ(graph.envois().size(), 1u);
    const Json envoye = Json::parse(graph.envois()[0].corps);
    EXPECT_EQ(envoye["type"], "template");
    EXPECT_EQ(envoye["template"]["name"], "reparation_prete");
    // The order follows c1 to c4: first name, device, reference, then the amount, where 45000
    // becomes "45 000 FCFA".
    EXPECT_EQ(envoye["template"]["components"][0]["parameters"],
              (Json{{{"type", "text"}, {"text", "Koffi"}},
                    {{"type", "text"}, {"text", "iPhone 11"}},
                    {{"type", "text"}, {"text", "VLK-B3M9"}},
                    {{"type", "text"}, {"text", "45 000 FCFA"}}}));
    // The conversation keeps the filled text rather than the template's name, under the team's
    // author and not the agent's.
    const Json m = store().messages(TEL).back();
    EXPECT_EQ(m["auteur"], "technicien");
    EXPECT_EQ(m["texte"],
              "Bonjour Koffi, votre iPhone 11 (VLK-B3M9) est prête. À régler : 45 000 FCFA.");
    const Json vue = json(nav->get(std::string("/api/c/") + TEL + "/messages"));
    EXPECT_EQ(vue["messages"].back()["envoi"]["etat"], "envoye");

    // The file says so, with the date; a second notice is refused.
    const std::string cree = m["cree"];
    // Rebuilds the date as the page words it from the stored time: "2025-03-08 14:30:00" would
    // give "08/03/2025 à 14:30".
    const std::string attendu = "Client prévenu le " + cree.substr(8, 2) + "/" + cree.substr(5, 2) +
                                "/" + cree.substr(0, 4) + " à " + cree.substr(11, 5);
    const Json d = dossier();
    EXPECT_EQ(d["reparations"][0]["prete"], true);
    EXPECT_EQ(d["reparations"][0]["avis"], attendu);
    EXPECT_EQ(d["reparations"][1]["prete"], false);
    struct Refus {
        const char* reference;
        int statut;
        std::string raison;
    };
    // Three different refusals: already notified, not finished, and not in this customer's file,
    // the last being a 404 where the others are 400.
    for (const auto& c : std::vector<Refus>{
             {"VLK-B3M9", 400, attendu + "."},
             {"VLK-EN1", 400, "Cette réparation n'est pas encore prête."},
             {"VLK-AUTRE", 404, "Réparation introuvable dans le dossier du client."}}) {
        r = prevenir(c.reference);
        EXPECT_EQ(r->status, c.statut) << c.reference;
        EXPECT_NE(r->body.find(c.raison), std::string::npos) << r->body;
    }
    // Still the one message from before: none of the refusals sent anything, and the count of
    // notices stays at 1.
    EXPECT_EQ(graph.envois().size(), 1u);
    EXPECT_EQ(chiffres()["avis_prets"], 1);

    // The customer wrote within 24 hours: the same words as a free reply.
    whatsapp(TEL2);
    store().ajouter(TEL2, Auteur::client, "Bonjour");
    // The same reference was already notified to TEL, yet it is accepted here: a past notice
    // blocks only its own conversation.
    ASSERT_EQ(prevenir("VLK-B3M9", TEL2)->status, 302);
    ASSERT_EQ(graph.envois().size(), 2u);
    const Json libre = Json::parse(graph.envois()[1].corps);
    EXPECT_EQ(libre["type"], "text");
    // Both numbers share one file, so the free reply must match the filled template word for word.
    EXPECT_EQ(libre["text"]["body"], m["texte"]);
}
