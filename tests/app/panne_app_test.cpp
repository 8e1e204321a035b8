// The console's agent badge during a model API outage, through HTTP: it says
// the agent is failing, with the kind and time of the last failure, until a
// turn is answered again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent.h"
#include "commun/temps.h"
#include "fakes/faux_modele.h"
#include "support_app.h"

using namespace velk;

namespace {

class PanneModele : public test::AppConnectee {
  protected:
    // The failure's time is the store's: the store gets the test's clock.
    PanneModele()
        : AppConnectee({.heure = temps::lire("2025-03-05 10:00:00"), .store_a_l_heure = true}) {
        app->app().agent()->definir_cle("cle-test");
    }

    void ecrire(const std::string& tel) {
        auto r = nav->post_json("/api/simulateur/message",
                                R"({"telephone": ")" + tel + R"(", "texte": "Bonjour"})");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }
    // The badge's text, read from the top of any page.
    std::string badge() {
        std::string page = nav->get("/reglages?onglet=compte")->body;
        auto debut = page.find(R"(id="etat-agent")");
        if (debut == std::string::npos) return "";
        debut = page.find('>', debut) + 1;
        return page.substr(debut, page.find("</span>", debut) - debut);
    }
};

}  // namespace

TEST_F(PanneModele, BadgeEnEchecJusquAuTourSuivantReussi) {
    EXPECT_EQ(badge(), "Agent actif");

    modele.erreur(401);
    ecrire("2250700000001");
    EXPECT_EQ(app->store().conversation("2250700000001").resume,
              "Agent indisponible (erreur API) : clé refusée");
    const std::string quoi =
        ". Enregistrez une clé API valide dans les réglages, onglet Démarrage.";
    EXPECT_EQ(badge(), "Agent en échec : clé refusée (dernier échec à 10:00)" + quoi);

    regler("2025-03-06 09:30:00");
    EXPECT_EQ(badge(), "Agent en échec : clé refusée (dernier échec le 05/03 à 10:00)" + quoi);

    // A refusal is the model's answer, not an outage: the API works again.
    modele.refus();
    ecrire("2250700000002");
    EXPECT_EQ(badge(), "Agent actif");

    modele.erreur(401);
    ecrire("2250700000003");
    modele.texte("Bonjour, que puis-je pour vous ?");
    ecrire("2250700000004");
    EXPECT_EQ(badge(), "Agent actif");

    // A new key is not the one that failed: no failure until it fails itself.
    modele.erreur(401);
    ecrire("2250700000005");
    ASSERT_NE(badge(), "Agent actif");
    app->app().agent()->definir_cle("cle-neuve");
    EXPECT_EQ(badge(), "Agent actif");
    EXPECT_EQ(modele.en_attente(), 0u);
}
