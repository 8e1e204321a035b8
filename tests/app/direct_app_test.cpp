// The console live over HTTP: the event stream of a logged-in tab (what the
// store commits, alerts, counters, catching up), replies and actions answered
// in place for the page's script, the waiting list's order and the user's
// alert settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commun/crypto.h"
#include "fakes/faux_graph.h"
#include "onglet_brut.h"
#include "support_app.h"

using namespace velk;
using namespace std::chrono_literals;

namespace {

constexpr const char* TEL = "33612345678";

// A tab's stream, read event by event.
class Onglet {
  public:
    Onglet(int port, const std::string& cookie, const std::string& entetes = "",
           const std::string& chemin = "/api/flux")
        : brut_(port, chemin, cookie, entetes) {}

    bool lire_jusqu_a(const std::string& motif, std::chrono::milliseconds delai = 10s) {
        return brut_.lire_jusqu_a(motif, delai, lu_);
    }
    // Whether the latest counters received show `en_attente`, waiting for
    // them a while. They may come before or after the change's own event:
    // they are read once per burst of changes.
    bool compteurs_montrent(long long en_attente) {
        const std::string tete = "event: compteurs\ndata: ";
        const auto limite = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const std::string& recu = brut_.recu();
            auto p = recu.rfind(tete);
            auto fin = p == std::string::npos ? p : recu.find('\n', p + tete.size());
            if (fin != std::string::npos &&
                Json::parse(recu.substr(p + tete.size(), fin - p - tete.size()))["en_attente"] ==
                    en_attente)
                return true;
            if (!brut_.lire_avant(limite)) return false;
        }
    }
    // The data of the next event of `type` not read yet.
    Json prochain(const std::string& type) {
        const std::string tete = "event: " + type + "\ndata: ";
        if (!lire_jusqu_a(tete)) return nullptr;
        auto debut = brut_.recu().find(tete, lu_) + tete.size();
        if (!brut_.lire_jusqu_a("\n\n", 10s, debut)) return nullptr;
        auto fin = brut_.recu().find('\n', debut);
        lu_ = fin;
        return Json::parse(brut_.recu().substr(debut, fin - debut));
    }
    // The id of the last event read.
    std::string dernier_id() const {
        const std::string& recu = brut_.recu();
        auto p = recu.rfind("id: ", lu_);
        return p == std::string::npos ? "" : recu.substr(p + 4, recu.find('\n', p) - p - 4);
    }
    int statut() const { return brut_.statut(); }

  private:
    test::OngletBrut brut_;
    // Position in `recu_` up to which events have been read. It stays valid because `recu_` is
    // only ever appended to.
    std::size_t lu_ = 0;
};

class Direct : public test::AppConnectee {
  protected:
    Direct()
        : AppConnectee({.sur_attente = [this](const std::string& nom, bool urgent) {
              std::lock_guard verrou(mutex_attentes);
              attentes.push_back(nom + (urgent ? " (urgent)" : ""));
          }}) {}
    // The application goes first: its callbacks use the members below.
    ~Direct() override {
        nav.reset();
        app.reset();
    }
    // Who the program was told waits for a person (the notification area's
    // notifications), in order.
    std::vector<std::string> attendent() {
        std::lock_guard verrou(mutex_attentes);
        return attentes;
    }
    std::mutex mutex_attentes;
    std::vector<std::string> attentes;

    // A POST of the page's script: its form, asking for JSON.
    httplib::Result poster(const std::string& chemin, httplib::Params champs) {
        // A separate client is used to set the headers the script sends. The cookie and token are
        // taken from `nav` at each call, so the request belongs to the session `nav` holds at that
        // moment.
        httplib::Client c("127.0.0.1", app->port());
        return c.Post(
            chemin,
            {{"Cookie", nav->cookie()}, {"X-Jeton", nav->jeton()}, {"Accept", "application/json"}},
            champs);
    }
};

}  // namespace

TEST_F(Direct, LeFluxEstReserveAuxUtilisateursConnectes) {
    Onglet visiteur(app->port(), "");
    // The blank line ends the headers, which is enough to read the status of a refusal; an
    // accepted stream is recognised by its `retry:` line.
    ASSERT_TRUE(visiteur.lire_jusqu_a("\r\n\r\n"));
    EXPECT_EQ(visiteur.statut(), 401);

    Onglet connecte(app->port(), nav->cookie());
    ASSERT_TRUE(connecte.lire_jusqu_a("retry:"));
    EXPECT_EQ(connecte.statut(), 200);

    // Logging out ends the session: its stream closes at the next check.
    nav->post("/deconnexion");
    Onglet apres(app->port(), nav->cookie());
    ASSERT_TRUE(apres.lire_jusqu_a("\r\n\r\n"));
    EXPECT_EQ(apres.statut(), 401);
}

TEST_F(Direct, ChaqueChangementArriveSurLeFluxAvecSesAlertes) {
    Onglet onglet(app->port(), nav->cookie());
    ASSERT_TRUE(onglet.lire_jusqu_a("retry:"));

    auto arrivee = store().recevoir(TEL, "Bonjour", true, "Aminata");
    EXPECT_EQ(onglet.prochain("message"),
              (Json{{"tel", TEL}, {"id", arrivee.id}, {"auteur", "client"}}));
    EXPECT_EQ(onglet.prochain("conversation"), (Json{{"tel", TEL}, {"alerte", false}}));
    EXPECT_EQ(onglet.prochain("compteurs")["non_lus"], 1);

    struct Cas {
        const char* quoi;
        std::function<void()> faire;
        bool alerte;
        int en_attente;  // as the counters pushed show it
    };
    const std::vector<Cas> cas = {
        {"the agent hands it to the team",
         [&] { store().passer_a_humain(TEL, "urgence", "Écran cassé", Urgence::haute); }, true, 1},
        {"the customer writes to the team", [&] { store().recevoir(TEL, "Alors ?", true, ""); },
         true, 1},
        {"a member takes it over",
         [&] { store().passer_a_humain(TEL, "reprise_console", "", Urgence::normale, admin); },
         false, 1},
        {"the team answers: nobody waits",
         [&] { store().ajouter(TEL, Auteur::technicien, "J'arrive", admin); }, false, 0},
        {"back to the agent", [&] { store().rendre_a_agent(TEL, admin); }, false, 0},
    };
    for (const auto& c : cas) {
        c.faire();
        Json conv = onglet.prochain("conversation");
        EXPECT_EQ(conv["alerte"], c.alerte) << c.quoi;
        if (c.alerte) {
            EXPECT_EQ(conv["nom"], "Aminata") << c.quoi;
            EXPECT_EQ(conv["extrait"], c.quoi == cas[0].quoi ? "Bonjour" : "Alors ?") << c.quoi;
        }
        EXPECT_TRUE(onglet.compteurs_montrent(c.en_attente)) << c.quoi;
    }
    // Told before the event went out: once for each time the customer began
    // to wait, not for the team's own changes.
    EXPECT_EQ(attendent(), (std::vector<std::string>{"Aminata (urgent)", "Aminata (urgent)"}));

    // An assignment names its assignee, for that member's tabs to alert.
    const long long lea = store().creer_utilisateur("lea", "Léa", "x", "employe");
    store().attribuer(TEL, lea);
    Json conv = onglet.prochain("conversation");
    EXPECT_EQ(conv["attribuee_a"], lea);
    EXPECT_EQ(conv["nom"], "Aminata");
    EXPECT_EQ(conv["extrait"], "Alors ?");
    store().attribuer(TEL, std::nullopt);
    EXPECT_FALSE(onglet.prochain("conversation").contains("attribuee_a")) << "unassigned";
}

TEST_F(Direct, UnFluxRouvertRattrapeCeQuIlAManque) {
    std::string vu;
    {
        Onglet onglet(app->port(), nav->cookie());
        ASSERT_TRUE(onglet.lire_jusqu_a("retry:"));
        store().recevoir(TEL, "Premier", true, "");
        // Reading up to the `conversation` event puts `vu` after the `message` event of "Premier".
        // The first message the reopened stream gives is then the missed one.
        ASSERT_FALSE(onglet.prochain("conversation").is_null());
        vu = onglet.dernier_id();
    }
    const long long manque = store().recevoir(TEL, "Pendant la coupure", true, "").id;
    Onglet reprise(app->port(), nav->cookie(), "Last-Event-ID: " + vu + "\r\n");
    EXPECT_EQ(reprise.prochain("message")["id"], manque);

    // A page carries the event it was rendered at: its stream starts there.
    auto page = nav->get("/conversations")->body;
    const std::string marque = "data-evenement=\"";
    auto p = page.find(marque);
    ASSERT_NE(p, std::string::npos);
    // `p` moves past the opening quote, so the text up to the next quote is the event id alone.
    p += marque.size();
    const std::string rendu = page.substr(p, page.find('"', p) - p);
    const long long apres_rendu = store().recevoir(TEL, "Après la page", true, "").id;
    Onglet depuis_page(app->port(), nav->cookie(), "", "/api/flux?depuis=" + rendu);
    EXPECT_EQ(depuis_page.prochain("message")["id"], apres_rendu);
}

TEST_F(Direct, ReponseEtActionsRepondentEnJsonPourLeScript) {
    // A simulator conversation: stored, nothing to send on.
    auto r = poster(std::string("/c/") + TEL + "/repondre", {{"texte", "  Bonjour Aminata  "}});
    ASSERT_EQ(r->status, 200) << r->body;
    Json j = Json::parse(r->body);
    EXPECT_EQ(j["message"]["texte"], "Bonjour Aminata");
    EXPECT_EQ(j["message"]["classe"], "technicien");
    EXPECT_TRUE(j["message"]["envoi"].is_null()) << "nothing to send on";
    EXPECT_EQ(j["conv"]["etat"], "humain") << "a reply takes the conversation over";

    // WhatsApp refuses: the reply stays stored, failed, with the reason in French.
    store().maj_conversation(TEL, {{"canal", "whatsapp"}});
    store().set_param("meta_phone_id", "10101");
    store().set_param("meta_jeton", "jeton-graph");
    graph.erreur("POST", "/10101/messages", 400, 131047, "Re-engagement message");
    j = Json::parse(poster(std::string("/c/") + TEL + "/repondre", {{"texte", "Prêt"}})->body);
    EXPECT_EQ(j["message"]["texte"], "Prêt");
    EXPECT_EQ(j["message"]["envoi"]["etat"], "echec");
    EXPECT_TRUE(j["message"]["envoi"]["reessayer"]);
    EXPECT_NE(j["message"]["envoi"]["raison"].get<std::string>().find("24 h"), std::string::npos)
        << j["message"]["envoi"]["raison"];
    EXPECT_EQ(store().messages(TEL).back()["auteur"], "technicien") << "and no note besides";

    graph.repondre("POST", "/10101/messages", {200, R"({"messages":[{"id":"wamid.1"}]})"});
    j = Json::parse(poster(std::string("/c/") + TEL + "/repondre", {{"texte", "Prêt !"}})->body);
    EXPECT_EQ(j["message"]["envoi"]["etat"], "envoye");

    j = Json::parse(poster(std::string("/c/") + TEL + "/rendre", {})->body);
    EXPECT_EQ(j["conv"]["etat"], "agent");
    r = poster(std::string("/c/") + TEL + "/attribuer", {{"utilisateur_id", "999"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "Utilisateur inconnu");
    // Without the script, the form still posts and comes back to the page.
    EXPECT_EQ(nav->post(std::string("/c/") + TEL + "/reprendre")->status, 302);
}

TEST_F(Direct, LesUrgentesEnTeteDeCellesQuiAttendentEtDepuisQuand) {
    using Cas = std::pair<std::string, std::string>;
    for (const auto& [tel, urgence] : std::vector<Cas>{
             {"33600000001", "normale"}, {"33600000002", "haute"}, {"33600000003", "normale"}})
        store().passer_a_humain(tel, "autre", "", urgence_de(urgence));
    store().conversation("33600000004");  // with the agent, changed last
    // The team has answered this one: it no longer waits.
    store().ajouter("33600000003", Auteur::technicien, "C'est noté", admin);

    Json liste = Json::parse(nav->get("/api/conversations")->body);
    ASSERT_EQ(liste.size(), 4u);
    std::vector<std::string> ordre;
    for (const auto& c : liste) ordre.push_back(c["telephone"]);
    // Those waiting first, the urgent one first among them; the answered one after.
    EXPECT_EQ(ordre, (std::vector<std::string>{"33600000002", "33600000001", "33600000003",
                                               "33600000004"}));
    EXPECT_EQ(liste[0]["attente"], "attend depuis moins d'une minute");
    EXPECT_TRUE(liste[2]["attente"].is_null()) << "answered";
    EXPECT_TRUE(liste[3]["attente"].is_null()) << "with the agent";

    store().recevoir("33600000003", "Merci, et le prix ?", true, "");
    liste = Json::parse(nav->get("/api/conversations")->body);
    EXPECT_EQ(liste[1]["telephone"], "33600000003") << "waiting again, changed last";
    EXPECT_EQ(liste[1]["attente"], "attend depuis moins d'une minute");
    EXPECT_EQ(Json::parse(nav->get("/api/etat")->body)["en_attente"], 3);
}

TEST_F(Direct, ChacunRegleSesAlertes) {
    auto page = nav->get("/reglages?onglet=compte")->body;
    EXPECT_NE(page.find("data-son=\"1\" data-notifications=\"1\""), std::string::npos);
    // The form leaves out `notifications`, as a browser does for an unticked box. The missing
    // field must be saved as off, not left at its earlier value.
    nav->post("/reglages/alertes", {{"son", "1"}});
    page = nav->get("/reglages?onglet=compte")->body;
    EXPECT_NE(page.find("data-son=\"1\" data-notifications=\"\""), std::string::npos);

    // Another member keeps the defaults.
    store().creer_utilisateur("lea", "Léa", crypto::hacher_mot_de_passe("motdepasse2"), "employe");
    // A second browser holds its own session, so the administrator stays logged in and the
    // settings are read for the new account.
    test::Navigateur autre(*app);
    autre.connecter("lea", "motdepasse2");
    EXPECT_NE(autre.get("/conversations")->body.find("data-son=\"1\" data-notifications=\"1\""),
              std::string::npos);
}
