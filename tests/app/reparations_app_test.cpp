// The repair file beside an opened conversation, through HTTP against the
// fake workshop system: a known customer, an unknown one, a source that
// cannot answer, and never another number than the conversation's.
#include <gtest/gtest.h>

#include "fakes/faux_atelier.h"
#include "sources/source.h"
#include "support_app.h"

using namespace velk;

namespace {

const char* const MARIAM = R"({"client_connu": true, "prenom": "Mariam", "reparations": [
  {"reference": "VLK-C5Q1", "statut_libelle": "Devis en attente de votre accord",
   "appareil": "Ordinateur portable HP 250 G8", "panne_declaree": "Ne s'allume plus",
   "depose_le": "2025-03-07", "devis_montant": 45000, "devis_valable_jusqu_au": "2025-03-21", "boutique": "VELK Cocody"},
  {"reference": "VLK-Z9", "statut_libelle": "Terminée", "appareil": "Tablette",
   "devis_montant": null, "boutique": "VELK Plateau", "boutique_telephone": "+225 27"},
  "pas une réparation"]})";

// A number that never wrote over WhatsApp cannot be told its repair is ready.
const Json SIMULATEUR = {
    {"possible", false},
    {"raison", "Ce client n'a jamais écrit sur WhatsApp : il ne peut pas être prévenu ainsi."}};

app::OptionsApp avec_atelier(const std::string& url) {
    app::OptionsApp options;
    options.source = std::make_shared<sources::AtelierSource>(url, "jeton-agent-test");
    return options;
}

// Reads the repairs of one number and returns the parsed body. A request without a response gives
// a null Json, and a body that is not JSON gives a discarded value instead of an exception, so
// either one shows up as a failed comparison in the caller.
Json lire(test::Navigateur& nav, const std::string& tel) {
    auto r = nav.get("/api/c/" + tel + "/reparations");
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << tel;
    return Json::parse(r->body, nullptr, false);
}

}  // namespace

TEST(DossierReparations, ConnuInconnuEtSourceQuiNeRepondPas) {
    fakes::FauxAtelier atelier;
    atelier.repondre_json("2250102030405", MARIAM);
    atelier.page_html("2250700000002");
    atelier.repondre_json("2250700000003", "{}", 500);
    test::AppTest app(avec_atelier(atelier.url()));
    test::Navigateur nav(app);
    nav.connecter_admin();

    const std::pair<std::string, Json> cas[] = {
        {"2250102030405",
         {{"source", "atelier"},
          {"client_connu", true},
          {"prenom", "Mariam"},
          {"reparations",
           {{{"reference", "VLK-C5Q1"},
             {"appareil", "Ordinateur portable HP 250 G8"},
             {"statut", "Devis en attente de votre accord"},
             {"panne", "Ne s'allume plus"},
             {"depose_le", "07/03/2025"},
             {"devis", "45 000 FCFA"},
             {"devis_jusqu_au", "21/03/2025"},
             {"boutique", "VELK Cocody"},
             {"prete", false},
             {"avis", nullptr}},
            {{"reference", "VLK-Z9"},
             {"appareil", "Tablette"},
             {"statut", "Terminée"},
             {"panne", nullptr},
             {"depose_le", nullptr},
             {"devis", nullptr},
             {"devis_jusqu_au", nullptr},
             {"boutique", "VELK Plateau"},
             {"prete", false},
             {"avis", nullptr}}}},
          {"prevenir", SIMULATEUR}}},
        {"2250700000001",
         {{"source", "atelier"},
          {"client_connu", false},
          {"prenom", ""},
          {"reparations", Json::array()},
          {"prevenir", SIMULATEUR}}},
        {"2250700000002",
         {{"source", "atelier"}, {"erreur", "VELK Atelier est injoignable pour le moment"}}},
        {"2250700000003", {{"source", "atelier"}, {"erreur", "VELK Atelier a répondu 500"}}},
    };
    std::size_t lus = 0;
    for (const auto& [tel, attendu] : cas) {
        EXPECT_EQ(lire(nav, tel), attendu) << tel;
        // One read, for this number alone and for all its repairs.
        auto requetes = atelier.requetes();
        ASSERT_EQ(requetes.size(), ++lus) << tel;
        EXPECT_EQ(requetes.back().query, (httplib::Params{{"telephone", tel}})) << tel;
    }
    // Only a console number: anything else never reaches the workshop system.
    EXPECT_EQ(nav.get("/api/c/12/reparations")->status, 400);
    EXPECT_EQ(atelier.requetes().size(), lus);
    test::Navigateur anonyme(app);
    EXPECT_EQ(anonyme.get("/api/c/2250102030405/reparations")->status, 401);
    EXPECT_EQ(atelier.requetes().size(), lus);

    // The conversation's page carries the panel, filled by its script.
    std::string page = nav.get("/c/2250102030405")->body;
    EXPECT_NE(page.find(R"(id="dossier")"), std::string::npos);
    EXPECT_NE(page.find(R"(id="dossier-actualiser")"), std::string::npos);
}

TEST(DossierReparations, AtelierInjoignable) {
    std::string adresse;
    {
        fakes::FauxAtelier ferme;  // its port is closed once it is gone
        adresse = ferme.url();
    }
    test::AppTest app(avec_atelier(adresse));
    test::Navigateur nav(app);
    nav.connecter_admin();
    EXPECT_EQ(
        lire(nav, "2250102030405"),
        (Json{{"source", "atelier"}, {"erreur", "VELK Atelier est injoignable pour le moment"}}));
}
