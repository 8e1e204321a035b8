// The settings page over HTTP: tab rules, what the page shows (and never
// shows), each form's checks, messages and saved values, and that a change is
// in force for the agent at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent/agent.h"
#include "commun/crypto.h"
#include "fakes/faux_atelier.h"
#include "fakes/faux_modele.h"
#include "pipeline/pipeline.h"
#include "store/sqlite.h"
#include "support_app.h"

using namespace velk;

namespace {

struct Retour {
    std::string onglet, niveau, message;
};

// Where a settings form went back to and the message it left.
Retour lire_retour(test::Navigateur& nav, const httplib::Result& r, const std::string& chemin) {
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 302) << chemin << " : " << r->body;
    Retour retour;
    std::string lieu = r->get_header_value("Location");
    const std::string debut = "/reglages?onglet=";
    EXPECT_EQ(lieu.rfind(debut, 0), 0u) << lieu;
    if (lieu.rfind(debut, 0) == 0) retour.onglet = lieu.substr(debut.size());
    Json flashes = nav.session()["_flashes"];
    if (flashes.is_array() && !flashes.empty()) {
        retour.niveau = flashes.back()[0];
        retour.message = flashes.back()[1];
    }
    nav.get("/reglages?onglet=" + retour.onglet);  // shows, and so clears, the message
    return retour;
}

Retour poster(test::Navigateur& nav, const std::string& chemin, httplib::Params champs) {
    return lire_retour(nav, nav.post(chemin, std::move(champs)), chemin);
}

// The knowledge form goes as multipart, as the page sends it: the HTTP library
// refuses a url-encoded body over 8 KiB, far below the text's 30000 characters.
Retour poster_multipart(test::Navigateur& nav, int port, const std::string& chemin,
                        httplib::MultipartFormDataItems champs) {
    champs.push_back({"jeton", nav.jeton(), "", ""});
    httplib::Client client("127.0.0.1", port);
    auto r = client.Post(chemin, {{"Cookie", nav.cookie()}}, champs);
    std::string cookie = r ? r->get_header_value("Set-Cookie") : "";
    if (!cookie.empty()) nav.cookie() = cookie.substr(0, cookie.find(';'));
    return lire_retour(nav, r, chemin);
}

std::string texte_param(test::AppTest& app, const char* cle) {
    Json v = app.store().param(cle, "");
    return v.is_string() ? v.get<std::string>() : "";
}

std::string consignes(test::AppTest& app) {
    return app.app().agent()->systeme()->dump();
}

class Reglages : public ::testing::Test {
  protected:
    Reglages() { nav.connecter_admin(); }

    std::string page(const std::string& onglet) {
        auto r = nav.get("/reglages?onglet=" + onglet);
        EXPECT_EQ(r->status, 200);
        return r->body;
    }

    fakes::FauxModele modele;
    test::AppTest app{test::options_env({{"ANTHROPIC_BASE_URL", modele.url()}})};
    test::Navigateur nav{app};
};

bool contient(const std::string& texte, const std::string& morceau) {
    return texte.find(morceau) != std::string::npos;
}

}  // namespace

TEST_F(Reglages, OngletSelonRoleEtDemande) {
    app.store().creer_utilisateur("emma", "Emma", crypto::hacher_mot_de_passe("motdepasse2"),
                                  "employe");
    test::Navigateur employe(app);
    employe.connecter("emma", "motdepasse2");
    struct Cas {
        test::Navigateur* qui;
        std::string requete, attendu;
    };
    for (const auto& c : std::vector<Cas>{{&nav, "", "demarrage"},
                                          {&nav, "?onglet=entreprise", "entreprise"},
                                          {&nav, "?onglet=whatsapp", "whatsapp"},
                                          {&nav, "?onglet=inconnu", "compte"},
                                          {&nav, "?onglet=", "compte"},
                                          {&employe, "", "compte"},
                                          {&employe, "?onglet=entreprise", "compte"},
                                          {&employe, "?onglet=equipe", "compte"}}) {
        auto r = c.qui->get("/reglages" + c.requete);
        ASSERT_EQ(r->status, 200) << c.requete;
        EXPECT_TRUE(contient(r->body, "data-onglet=\"" + c.attendu + "\""))
            << (c.qui == &nav ? "admin " : "employé ") << c.requete;
    }

    // The employee sees nothing of the other tabs and may post none of their forms.
    auto r = employe.get("/reglages?onglet=equipe");
    for (auto absent : {"/reglages/entreprise", "/reglages/equipe", "onglet=whatsapp"})
        EXPECT_FALSE(contient(r->body, absent)) << absent;
    EXPECT_TRUE(contient(r->body, "action=\"/reglages/compte\""));
    auto refus = employe.post("/reglages/entreprise", {{"entreprise", "Pirate"}});
    EXPECT_EQ(refus->status, 403);
    EXPECT_NE(texte_param(app, "entreprise"), "Pirate");
}

TEST_F(Reglages, CleMasqueeSeulementAuDelaDeSeizeCaracteres) {
    const std::string seize = "sk-ant-123456789";      // 16
    const std::string dix_sept = "sk-ant-abcdefWXYZ";  // 17
    app.store().set_param("cle_api", seize);
    std::string corps = page("demarrage");
    EXPECT_FALSE(contient(corps, seize));
    EXPECT_FALSE(contient(corps, "…</code>"));
    EXPECT_TRUE(contient(corps, "Clé enregistrée"));

    app.store().set_param("cle_api", dix_sept);
    corps = page("demarrage");
    EXPECT_TRUE(contient(corps, "<code>sk-ant-abc…WXYZ</code>"));
    EXPECT_FALSE(contient(corps, dix_sept));
}

TEST_F(Reglages, MarqueursACompleterComptes) {
    app.store().set_param("connaissances",
                          "Tarifs : À COMPLÉTER\nGarantie : À COMPLÉTERÀ COMPLÉTER\nà compléter");
    EXPECT_TRUE(contient(page("connaissances"), "Il reste 3 mentions"));
    app.store().set_param("connaissances", "Tarifs : À COMPLÉTER");
    EXPECT_TRUE(contient(page("connaissances"), "Il reste 1 mention «"));
    app.store().set_param("connaissances", "Tout est rempli.");
    EXPECT_FALSE(contient(page("connaissances"), "Il reste"));
}

TEST_F(Reglages, Entreprise) {
    app.store().set_param("entreprise", "Avant");
    app.store().set_param("ville", "Lyon");
    auto r = poster(nav, "/reglages/entreprise", {{"entreprise", " \t "}, {"ville", "Paris"}});
    EXPECT_EQ(r.onglet, "entreprise");
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message, "Le nom de l'entreprise est obligatoire.");
    EXPECT_EQ(texte_param(app, "entreprise"), "Avant");
    EXPECT_EQ(texte_param(app, "ville"), "Lyon");

    r = poster(nav, "/reglages/entreprise",
               {{"entreprise", "  Répar'Phone Centre  "}, {"ville", "   "}});
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Entreprise enregistrée.");
    EXPECT_EQ(texte_param(app, "entreprise"), "Répar'Phone Centre");
    EXPECT_EQ(texte_param(app, "ville"), "Derivir");
    EXPECT_TRUE(contient(consignes(app), "Répar'Phone Centre"));

    poster(nav, "/reglages/entreprise", {{"entreprise", std::string(130, 'e')}});
    EXPECT_EQ(texte_param(app, "entreprise"), std::string(120, 'e'));
}

TEST_F(Reglages, AssistantEtTon) {
    auto r = poster(nav, "/reglages/assistant",
                    {{"assistant_nom", "  Léa  "}, {"assistant_ton", "concis"}});
    EXPECT_EQ(r.onglet, "assistant");
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Assistant personnalisé.");
    EXPECT_EQ(texte_param(app, "assistant_nom"), "Léa");
    EXPECT_EQ(texte_param(app, "assistant_ton"), "concis");
    EXPECT_TRUE(contient(consignes(app), "Léa"));

    for (auto ton : {"sarcastique", ""}) {
        poster(nav, "/reglages/assistant", {{"assistant_ton", ton}});
        EXPECT_EQ(texte_param(app, "assistant_ton"), "chaleureux") << ton;
    }
    poster(nav, "/reglages/assistant", {{"assistant_nom", std::string(50, 'x')}});
    EXPECT_EQ(texte_param(app, "assistant_nom"), std::string(40, 'x'));
}

TEST_F(Reglages, HorairesCreneauImpossibleEnregistreFerme) {
    auto r = poster(nav, "/reglages/horaires",
                    {{"ouvert_0", "1"},
                     {"debut_0", "18:00"},
                     {"fin_0", "08:00"},
                     {"debut_1", "09:00"},
                     {"fin_1", "17:00"},  // not ticked
                     {"ouvert_2", "1"},
                     {"debut_2", "09:00"},
                     {"fin_2", "12:30"}});
    EXPECT_EQ(r.onglet, "horaires");
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message,
              "Lundi : 18:00 → 08:00 n'est pas une plage possible, jour enregistré fermé.");
    Json h = app.store().param("horaires", nullptr);
    EXPECT_TRUE(h["0"].is_null());
    EXPECT_TRUE(h["1"].is_null());
    EXPECT_EQ(h["2"], Json::array({"09:00", "12:30"}));
    for (auto jour : {"3", "4", "5", "6"}) EXPECT_TRUE(h[jour].is_null()) << jour;
    EXPECT_TRUE(contient(consignes(app), "Mercredi : 9 h – 12 h 30"));

    // The week editor shows the saved week back.
    std::string corps = page("horaires");
    EXPECT_TRUE(contient(corps, "name=\"ouvert_2\" value=\"1\" checked"));
    EXPECT_FALSE(contient(corps, "name=\"ouvert_0\" value=\"1\" checked"));
    EXPECT_TRUE(contient(corps, "name=\"fin_2\" value=\"12:30\""));
}

TEST_F(Reglages, ConnaissancesFinsDeLigneEtCoupe) {
    std::string ligne = "Écran : 79 €\r\n";  // 13 characters once CR LF is LF
    std::string texte = "  \r\nA\rB\r\n";
    for (int i = 0; i < 2400; ++i) texte += ligne;
    auto r = poster_multipart(nav, app.port(), "/reglages/connaissances",
                              {{"connaissances", texte, "", ""}});
    EXPECT_EQ(r.onglet, "connaissances");
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Connaissances enregistrées : l'assistant les utilise dès maintenant.");
    std::string enregistre = texte_param(app, "connaissances");
    EXPECT_EQ(enregistre.rfind("A\rB\nÉcran : 79 €\nÉcran", 0), 0u)
        << "lone CR kept, CR LF made LF";
    EXPECT_EQ(enregistre.find("\r\n"), std::string::npos);
    // 4 characters before the lines, 13 per line: 30000 stops 5 characters into line 2308.
    std::string attendu = "A\rB\n";
    for (int i = 0; i < 2307; ++i) attendu += "Écran : 79 €\n";
    attendu += "Écran";
    EXPECT_EQ(enregistre, attendu);
    EXPECT_TRUE(contient(consignes(app), "A\\rB\\nÉcran"));

    poster_multipart(nav, app.port(), "/reglages/connaissances",
                     {{"connaissances", "   ", "", ""}});
    EXPECT_EQ(app.store().param("connaissances", nullptr), "");
}

TEST_F(Reglages, CleSansPrefixeRefuseeSansAppel) {
    for (auto cle : {"", "sk-proj-abcdef", "SK-ANT-abc", "cle au hasard"}) {
        auto r = poster(nav, "/reglages/cle", {{"cle_api", cle}});
        EXPECT_EQ(r.onglet, "demarrage");
        EXPECT_EQ(r.niveau, "alerte");
        EXPECT_EQ(r.message, "Une clé Anthropic commence par « sk-ant- ».");
    }
    EXPECT_TRUE(modele.requetes().empty());
    EXPECT_EQ(texte_param(app, "cle_api"), "");
}

TEST_F(Reglages, CleTesteeAvantEnregistrement) {
    struct Cas {
        int statut;  // 0: the model's record
        std::string message;
    };
    for (const auto& c : std::vector<Cas>{
             {401, "Clé non enregistrée : Clé refusée par Anthropic."},
             {403, "Clé non enregistrée : Clé valide mais sans accès à ce modèle."},
             {500, "Clé non enregistrée : Erreur Anthropic"},
         }) {
        modele.erreur(c.statut);
        auto r = poster(nav, "/reglages/cle", {{"cle_api", "sk-ant-refusee-000000"}});
        EXPECT_EQ(r.niveau, "alerte") << c.statut;
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
        EXPECT_EQ(texte_param(app, "cle_api"), "");
        EXPECT_FALSE(app.app().agent()->actif());
    }

    auto r = poster(nav, "/reglages/cle", {{"cle_api", "  sk-ant-bonne-cle-123456  "}});
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Clé API vérifiée et enregistrée : l'assistant est actif.");
    EXPECT_EQ(texte_param(app, "cle_api"), "sk-ant-bonne-cle-123456");
    EXPECT_EQ(modele.requetes().back().entete("x-api-key"), "sk-ant-bonne-cle-123456");
    EXPECT_EQ(modele.requetes().back().methode, "GET") << "a model look-up, no text generated";
    EXPECT_TRUE(app.app().agent()->actif());
}

TEST(ReglagesCle, CleInjoignable) {
    std::string adresse;
    {
        fakes::FauxModele ferme;  // its port is closed once it is gone
        adresse = ferme.url();
    }
    test::AppTest app(test::options_env({{"ANTHROPIC_BASE_URL", adresse}}));
    test::Navigateur nav(app);
    nav.connecter_admin();
    auto r = poster(nav, "/reglages/cle", {{"cle_api", "sk-ant-quelconque-0000"}});
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message, "Clé non enregistrée : Anthropic injoignable (connexion Internet ?).");
    EXPECT_EQ(texte_param(app, "cle_api"), "");
}

TEST_F(Reglages, CleRetireeLaisseCelleDeLEnvironnement) {
    test::AppTest avec_cle(test::options_env({{"ANTHROPIC_BASE_URL", modele.url()},
                                              {"ANTHROPIC_API_KEY", "sk-ant-environnement-0000"}}));
    test::Navigateur admin(avec_cle);
    admin.connecter_admin();
    for (auto* a : {&app, &avec_cle}) {
        a->store().set_param("cle_api", "sk-ant-enregistree-0000");
        a->app().agent()->definir_cle("sk-ant-enregistree-0000");
    }
    auto r = poster(admin, "/reglages/cle", {{"action", "retirer"}});
    EXPECT_EQ(r.onglet, "demarrage");
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Clé API retirée.");
    EXPECT_EQ(texte_param(avec_cle, "cle_api"), "");
    EXPECT_TRUE(avec_cle.app().agent()->actif());
    auto demarrage = admin.get("/reglages?onglet=demarrage");
    EXPECT_TRUE(contient(demarrage->body, "ANTHROPIC_API_KEY"));

    // Without the variable, nothing is left.
    poster(nav, "/reglages/cle", {{"action", "retirer"}});
    EXPECT_FALSE(app.app().agent()->actif());
    EXPECT_FALSE(contient(page("demarrage"), "ANTHROPIC_API_KEY"));
    EXPECT_TRUE(modele.requetes().empty());
}

TEST_F(Reglages, AtelierAdresseEtJeton) {
    fakes::FauxAtelier atelier("jeton-atelier-1");
    struct Cas {
        httplib::Params champs;
        std::string niveau, message, source, url;
    };
    const std::string ok = "Connexion à VELK Atelier vérifiée.";
    const std::vector<Cas> cas = {
        {{{"source", "atelier"}, {"atelier_url", "ftp://atelier"}, {"atelier_jeton", "j"}},
         "alerte",
         "Adresse de l'Atelier invalide.",
         "",
         ""},
        {{{"source", "atelier"}, {"atelier_url", "HTTP://atelier"}, {"atelier_jeton", "j"}},
         "alerte",
         "Adresse de l'Atelier invalide.",
         "",
         ""},
        {{{"source", "atelier"}, {"atelier_url", atelier.url()}, {"atelier_jeton", "  "}},
         "alerte",
         "Le jeton d'accès de l'Atelier est obligatoire.",
         "",
         ""},
        {{{"source", "demo"}, {"atelier_url", "ftp://atelier/"}},
         "ok",
         "Mode démonstration : clients fictifs.",
         "demo",
         "ftp://atelier"},
        {{{"atelier_url", ""}}, "ok", "Mode démonstration : clients fictifs.", "demo", ""},
        {{{"source", "atelier"},
          {"atelier_url", " " + atelier.url() + "// "},
          {"atelier_jeton", " jeton-atelier-1 "}},
         "ok",
         ok,
         "atelier",
         atelier.url()},
        // The stored token is kept when the field is left empty.
        {{{"source", "atelier"}, {"atelier_url", atelier.url()}, {"atelier_jeton", ""}},
         "ok",
         ok,
         "atelier",
         atelier.url()},
    };
    for (std::size_t i = 0; i < cas.size(); ++i) {
        const auto& c = cas[i];
        auto r = poster(nav, "/reglages/atelier", c.champs);
        EXPECT_EQ(r.onglet, "atelier") << i;
        EXPECT_EQ(r.niveau, c.niveau) << i;
        EXPECT_EQ(r.message, c.message) << i;
        EXPECT_EQ(texte_param(app, "source"), c.source) << i;
        EXPECT_EQ(texte_param(app, "atelier_url"), c.url) << i;
    }
    EXPECT_EQ(texte_param(app, "atelier_jeton"), "jeton-atelier-1");
    EXPECT_EQ(app.app().contexte().pipeline->source_nom(), "atelier");
    EXPECT_EQ(atelier.derniere().query.find("telephone")->second, "0000000000");

    // A token the workshop refuses: saved and in force all the same, with an alert.
    auto r =
        poster(nav, "/reglages/atelier",
               {{"source", "atelier"}, {"atelier_url", atelier.url()}, {"atelier_jeton", "faux"}});
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message, "Enregistré, mais l'Atelier ne répond pas : VELK Atelier a répondu 401.");
    EXPECT_EQ(texte_param(app, "atelier_jeton"), "faux");
    EXPECT_EQ(atelier.derniere().entete("X-VELK-Agent-Token"), "faux");

    poster(nav, "/reglages/atelier", {{"source", "demo"}, {"atelier_url", atelier.url()}});
    EXPECT_EQ(app.app().contexte().pipeline->source_nom(), "demo");
    EXPECT_EQ(texte_param(app, "atelier_jeton"), "faux") << "the demonstration keeps the token";
}

TEST_F(Reglages, BoutiquesNomsUniquesSansCasse) {
    struct Cas {
        std::string nom, niveau, message;
    };
    for (const auto& c : std::vector<Cas>{
             {"  Été Centre ", "ok", "Boutique ajoutée."},
             {"été centre", "alerte", "Nom vide ou déjà utilisé."},
             {"ÉTÉ CENTRE", "alerte", "Nom vide ou déjà utilisé."},
             {"   ", "alerte", "Nom vide ou déjà utilisé."},
             {"Nord", "ok", "Boutique ajoutée."},
         }) {
        auto r = poster(nav, "/reglages/boutiques", {{"nom", c.nom}});
        EXPECT_EQ(r.onglet, "boutiques");
        EXPECT_EQ(r.niveau, c.niveau) << c.nom;
        EXPECT_EQ(r.message, c.message) << c.nom;
    }
    Json boutiques = app.store().boutiques();
    ASSERT_EQ(boutiques.size(), 2u);
    EXPECT_EQ(boutiques[0]["nom"], "Nord");
    EXPECT_EQ(boutiques[1]["nom"], "Été Centre");

    for (auto valeur : {"abc", "999"}) {
        auto r = poster(nav, "/reglages/boutiques", {{"supprimer", valeur}, {"nom", "Ignoré"}});
        EXPECT_EQ(r.message, "Boutique supprimée.");
        EXPECT_EQ(app.store().boutiques().size(), 2u) << valeur;
    }
    const std::string nord = std::to_string(boutiques[0]["id"].get<long long>());
    for (const auto& c : std::vector<Cas>{
             {" nord ", "ok", "Boutique renommée."},  // its own name in another case
             {"Été centre", "alerte", "Nom vide ou déjà utilisé."},
             {"", "alerte", "Nom vide ou déjà utilisé."},
             {"Nord-Plateau", "ok", "Boutique renommée."},
         }) {
        auto r = poster(nav, "/reglages/boutiques", {{"renommer", nord}, {"nom", c.nom}});
        EXPECT_EQ(r.niveau, c.niveau) << c.nom;
        EXPECT_EQ(r.message, c.message) << c.nom;
    }
    EXPECT_EQ(app.store().boutiques()[0],
              (Json{{"id", boutiques[0]["id"]}, {"nom", "Nord-Plateau"}}));
    for (auto valeur : {"abc", "999"})
        EXPECT_EQ(nav.post("/reglages/boutiques", {{"renommer", valeur}, {"nom", "Sud"}})->status,
                  404);
    EXPECT_EQ(app.store().boutiques().size(), 2u) << "a rename never creates";
    EXPECT_TRUE(
        contient(page("boutiques"), "data-confirmer=\"Supprimer la boutique Nord-Plateau ?"));

    auto r = poster(nav, "/reglages/boutiques", {{"supprimer", nord}});
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(app.store().boutiques().size(), 1u);
}

TEST_F(Reglages, AdresseDuWebhookSelonLeProxy) {
    httplib::Client client("127.0.0.1", app.port());
    const std::string hote = "127.0.0.1:" + std::to_string(app.port());
    struct Cas {
        std::string proto, attendu;
    };
    for (const auto& c : std::vector<Cas>{{"", "http://" + hote + "/webhook/meta"},
                                          {"https", "https://" + hote + "/webhook/meta"}}) {
        httplib::Headers h = {{"Cookie", nav.cookie()}};
        if (!c.proto.empty()) h.emplace("X-Forwarded-Proto", c.proto);
        auto r = client.Get("/reglages?onglet=whatsapp", h);
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(contient(r->body, "value=\"" + c.attendu + "\"")) << c.proto;
    }
}

TEST_F(Reglages, AucunSecretNiHacheSurLaPage) {
    const std::vector<std::pair<const char*, std::string>> secrets = {
        {"cle_api", "sk-ant-secret-cle-api-0123456789"},
        {"meta_jeton", "EAAG-jeton-meta-secret"},
        {"meta_secret", "secret-app-meta-42"},
        {"atelier_jeton", "jeton-atelier-secret"},
    };
    for (const auto& [cle, valeur] : secrets) app.store().set_param(cle, valeur);
    app.store().set_param("meta_phone_id", "123456");
    app.store().creer_utilisateur("emma", "Emma", crypto::hacher_mot_de_passe("motdepasse2"),
                                  "employe");
    for (auto onglet : {"demarrage", "entreprise", "assistant", "horaires", "connaissances",
                        "whatsapp", "atelier", "equipe", "boutiques", "compte"}) {
        std::string corps = page(onglet);
        for (const auto& [cle, valeur] : secrets)
            EXPECT_FALSE(contient(corps, valeur)) << cle << " on " << onglet;
        EXPECT_FALSE(contient(corps, "$argon2")) << "password hash on " << onglet;
    }
    std::string wa = page("whatsapp");
    EXPECT_TRUE(contient(wa, "Déjà enregistré : laisser vide"));
    EXPECT_TRUE(contient(page("atelier"), "Déjà enregistré : laisser vide"));
}

// A settings row edited by hand into something that does not read is shown
// on its own tab with what it holds, to be reset there; every tab answers
// meanwhile, on the setting's default.
TEST(ReglagesIllisibles, UnReglageIllisibleSeMontreSurSonOngletQuiLeRemetAZero) {
    test::AppTest app;
    test::Navigateur nav(app);
    nav.connecter_admin();
    const struct {
        const char* cle;
        const char* valeur;
        const char* onglet;
        const char* montree;  // null: a secret, never shown
    } cas[] = {
        {"horaires", R"({"lundi": [["09:00", )", "horaires",
         "{&quot;lundi&quot;: [[&quot;09:00&quot;, "},
        {"entreprise", "Atelier <b>sans guillemets", "entreprise",
         "Atelier &lt;b&gt;sans guillemets"},
        {"meta_phone_id", "", "whatsapp", ""},
        {"meta_jeton", "EAAGjeton-abime\"", "whatsapp", nullptr},
    };
    for (const auto& c : cas) {
        {
            store::Connexion cx((app.dossier() / "whatsapp.db").string());
            store::Instruction(cx, "INSERT OR REPLACE INTO parametres (cle, valeur) VALUES (?, ?)")
                .lier_tout(c.cle, c.valeur)
                .executer();
        }
        const std::string avertissement = std::string("Le réglage « ") + c.cle + " » est illisible";
        for (const char* onglet : {"demarrage", "entreprise", "assistant", "horaires",
                                   "connaissances", "whatsapp", "atelier", "equipe", "compte"}) {
            auto r = nav.get(std::string("/reglages?onglet=") + onglet);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200) << c.cle << " " << onglet;
            const bool montre = r->body.find(avertissement) != std::string::npos;
            EXPECT_EQ(montre, std::string(onglet) == c.onglet) << c.cle << " " << onglet;
        }
        // What it holds, as text.
        auto page = nav.get(std::string("/reglages?onglet=") + c.onglet);
        if (c.montree)
            EXPECT_NE(page->body.find(std::string("<code>") + c.montree + "</code>"),
                      std::string::npos)
                << c.cle;
        else
            EXPECT_EQ(page->body.find("EAAGjeton"), std::string::npos) << c.cle;

        // A row that reads is never deleted from here.
        app.store().set_param("ville", "Derivir");
        EXPECT_EQ(poster(nav, "/reglages/reinitialiser", {{"cle", "ville"}}).niveau, "alerte");
        EXPECT_EQ(app.store().param("ville", ""), "Derivir");

        auto retour = poster(nav, "/reglages/reinitialiser", {{"cle", c.cle}});
        EXPECT_EQ(retour.onglet, c.onglet);
        EXPECT_EQ(retour.message,
                  std::string("Le réglage « ") + c.cle + " » a repris sa valeur par défaut.");
        EXPECT_FALSE(app.store().param(c.cle).has_value()) << c.cle;
        EXPECT_TRUE(app.store().params_illisibles().empty());
        EXPECT_EQ(nav.get(std::string("/reglages?onglet=") + c.onglet)->body.find(avertissement),
                  std::string::npos);
    }
}
