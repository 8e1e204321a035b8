// Linking the WhatsApp number over HTTP against the fake Graph API: what each
// step saves, sends and says, and what it keeps when Meta refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "commun/crypto.h"
#include "fakes/faux_graph.h"
#include "support_app.h"

using namespace velk;

namespace {

// The level and text of the message shown after a form is sent. Both stay empty when there was
// none.
struct Retour {
    std::string niveau, message;
};

class LiaisonWhatsapp : public ::testing::Test {
  protected:
    // The members declared further down are already built when this body runs, so the browser can
    // log in here.
    LiaisonWhatsapp() { nav.connecter_admin(); }

    // Each form answers with a redirect to the same tab, whatever the outcome, so success or
    // refusal can be read in the flash message alone.
    Retour poster(const std::string& chemin, httplib::Params champs) {
        auto r = nav.post(chemin, std::move(champs));
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(r->get_header_value("Location"), "/reglages?onglet=whatsapp");
        // Read before the page below is loaded, because showing the messages removes them from the
        // session. Without that load, the next call would start with this one's message still
        // waiting.
        Json f = nav.session()["_flashes"];
        nav.get("/reglages?onglet=whatsapp");
        if (!f.is_array() || f.empty()) return {};
        return {f.back()[0], f.back()[1]};
    }
    // The defaults form a link that the fake API accepts, so a test names just the values it
    // varies.
    Retour relier(const std::string& phone_id, const std::string& jeton = "jeton-meta",
                  const std::string& secret = "secret-app") {
        return poster("/reglages/whatsapp",
                      {{"phone_id", phone_id}, {"jeton_meta", jeton}, {"secret", secret}});
    }
    Retour activer(httplib::Params champs) {
        return poster("/reglages/whatsapp/activer", std::move(champs));
    }
    // A missing parameter and one that is not a string both read as empty. A test that must tell
    // missing from empty asks the store directly.
    std::string param(const char* cle) {
        Json v = app.store().param(cle, "");
        return v.is_string() ? v.get<std::string>() : "";
    }
    // Sets what the fake API answers for a number. The path is given without the version prefix
    // that the requests carry, and a later call for the same path replaces the answer.
    void statut_meta(const std::string& chemin, const std::string& statut,
                     const std::string& nom = "Atelier Démo") {
        graph.repondre("GET", chemin,
                       {200, Json{{"display_phone_number", "+33 6 12 34 56 78"},
                                  {"verified_name", nom},
                                  {"status", statut}}
                                 .dump()});
    }
    // Stores a link as steps 1 and 2 leave it, without going through Meta.
    void deja_relie() {
        app.store().set_param("meta_phone_id", "555");
        app.store().set_param("meta_jeton", "jeton-meta");
        app.store().set_param("meta_secret", "secret-app");
        app.store().set_param("meta_statut", "PENDING");
    }

    // The order of these three members matters: the app needs the address of the fake API, and the
    // browser needs the app. They are destroyed in reverse, so the fake API outlives both.
    fakes::FauxGraph graph;
    test::AppTest app{test::options_env({{"VELK_WA_GRAPH_URL", graph.url()}})};
    test::Navigateur nav{app};
};

// Starts with the parenthesis that closes the name, which each test puts in front of it.
const char* const ETAPE_4 =
    ") relié et en service. Il reste à déclarer le webhook chez Meta (étape 4 ci-dessous).";

}  // namespace

TEST_F(LiaisonWhatsapp, RelierEnregistreLesChiffresEtCreeLeJetonDeVerification) {
    // The identifier keeps its digits alone, so " 123 456-789 " becomes 123456789, while the token
    // and the secret just lose the spaces around them.
    auto r = relier(" 123 456-789 ", "  jeton-meta  ", " secret-app ");
    EXPECT_EQ(r.niveau, "ok");
    // No answer was set, so the number and the name are the fake API's own defaults.
    EXPECT_EQ(r.message, std::string("Numéro +225 07 00 00 00 01 (Atelier Démo") + ETAPE_4);
    auto requete = graph.derniere();
    EXPECT_EQ(requete.chemin, "/v23.0/123456789");
    EXPECT_EQ(requete.entete("Authorization"), "Bearer jeton-meta");
    EXPECT_EQ(param("meta_phone_id"), "123456789");
    EXPECT_EQ(param("meta_jeton"), "jeton-meta");
    EXPECT_EQ(param("meta_secret"), "secret-app");
    EXPECT_EQ(param("meta_numero"), "+225 07 00 00 00 01");
    EXPECT_EQ(param("meta_statut"), "CONNECTED");
    std::string verif = param("meta_verif");
    EXPECT_EQ(verif.size(), 32u);
    // Finding no character outside this set means that the token can go into a URL as it is.
    EXPECT_EQ(
        verif.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);

    // The page shows the status, the verify token to copy, never the secrets.
    std::string corps = nav.get("/reglages?onglet=whatsapp")->body;
    EXPECT_NE(corps.find("En service"), std::string::npos);
    EXPECT_NE(corps.find("value=\"" + verif + "\""), std::string::npos);
    EXPECT_EQ(corps.find("jeton-meta"), std::string::npos);
    EXPECT_EQ(corps.find("secret-app"), std::string::npos);

    // Linking again with both fields empty checks the stored token with Meta again.
    r = relier("987", "", "");
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(graph.derniere().chemin, "/v23.0/987");
    EXPECT_EQ(graph.derniere().entete("Authorization"), "Bearer jeton-meta");
    EXPECT_EQ(param("meta_phone_id"), "987");
    // An empty field keeps the stored value and does not erase it.
    EXPECT_EQ(param("meta_secret"), "secret-app");
    // The verify token is made once and kept, since the webhook declared at Meta relies on it.
    EXPECT_EQ(param("meta_verif"), verif);
}

TEST_F(LiaisonWhatsapp, NouveauSecretValableAuWebhookAussitot) {
    // Signs an empty body with the given secret, exactly what is then posted. Returns 0 when there
    // was no answer at all, which matches neither expected status.
    auto notifier = [&](const char* secret) {
        httplib::Client client("127.0.0.1", app.port());
        auto r =
            client.Post("/webhook/meta",
                        {{"X-Hub-Signature-256", "sha256=" + crypto::hmac_sha256_hex(secret, "")}},
                        "", "application/json");
        return r ? r->status : 0;
    };
    relier("123456789", "jeton-meta", "secret-app");
    EXPECT_EQ(notifier("secret-app"), 200);
    relier("123456789", "jeton-meta", "secret-nouveau");
    // The old secret stops working with the next request, and the app was not restarted in
    // between.
    EXPECT_EQ(notifier("secret-app"), 403);
    EXPECT_EQ(notifier("secret-nouveau"), 200);
}

TEST_F(LiaisonWhatsapp, LesQuatreEtapesAnnonceesNumeroteesUneAUne) {
    std::string page = nav.get("/reglages?onglet=whatsapp")->body;
    EXPECT_NE(page.find("quatre étapes"), std::string::npos);
    std::vector<std::string> numeros;
    const std::string marque = R"(<span class="numero-etape">)";
    // Takes the text between each marker and the next tag. Comparing the whole list checks the
    // order and the absence of a fifth step as well.
    for (auto p = page.find(marque); p != std::string::npos; p = page.find(marque, p + 1))
        numeros.push_back(
            page.substr(p + marque.size(), page.find('<', p + marque.size()) - p - marque.size()));
    EXPECT_EQ(numeros, (std::vector<std::string>{"1", "2", "3", "4"}));
    // The id of step 1 is sent by the form of step 2.
    EXPECT_NE(page.find(R"(name="phone_id" form="liaison-wa")"), std::string::npos);
}

TEST_F(LiaisonWhatsapp, ValeurManquanteOuRefusDeMetaNeSauventRien) {
    // Spaces alone count as missing, but letters alone get a message of their own. The last case
    // shows that all the missing values are reported together, in the order of the form.
    for (auto [id, jeton, secret, message] : std::vector<std::array<const char*, 4>>{
             {"abc", "j", "s", "L'identifiant du numéro ne compte que des chiffres."},
             {"  ", "j", "s", "L'identifiant du numéro est requis."},
             {"123", "  ", "s", "Le jeton d'accès est requis."},
             {"123", "j", "", "La clé secrète de l'app est requise."},
             {"", "", "",
              "L'identifiant du numéro est requis. Le jeton d'accès est requis. "
              "La clé secrète de l'app est requise."}}) {
        auto r = relier(id, jeton, secret);
        EXPECT_EQ(r.niveau, "alerte");
        EXPECT_EQ(r.message, message) << id << "/" << jeton << "/" << secret;
    }
    // These checks come before any call to Meta, so the fake API has seen nothing.
    EXPECT_TRUE(graph.requetes().empty());

    // The HTTP status is 400 and Meta's own code is 100; the message shows the latter.
    graph.erreur("GET", "/123", 400, 100, "Unsupported get request");
    auto r = relier("123");
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message,
              "Non enregistré — Meta refuse : Meta refuse un paramètre de la demande : vérifiez "
              "les réglages WhatsApp (identifiant du numéro, jeton) puis réessayez (code 100)");
    // The verify token is on the list too: it is not created until a link succeeds.
    for (auto cle :
         {"meta_phone_id", "meta_jeton", "meta_secret", "meta_numero", "meta_statut", "meta_verif"})
        EXPECT_EQ(param(cle), "") << cle;
}

TEST_F(LiaisonWhatsapp, NumeroPasEnServiceOuSansNom) {
    statut_meta("/42", "PENDING");
    auto r = relier("42");
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message,
              "Numéro +33 6 12 34 56 78 reconnu, mais pas en service chez Meta (En attente "
              "d'activation) : activez-le à l'étape 3 ci-dessous.");
    // A number that is known but not in service is saved despite the alert, since step 3 needs it
    // to activate it.
    EXPECT_EQ(param("meta_phone_id"), "42");
    EXPECT_EQ(param("meta_statut"), "PENDING");

    statut_meta("/42", "");
    r = relier("42");
    EXPECT_NE(r.message.find("(statut inconnu)"), std::string::npos) << r.message;

    // An empty name is replaced by a phrase in the message, and the link still counts as a
    // success.
    statut_meta("/42", "CONNECTED", "");
    r = relier("42");
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, std::string("Numéro +33 6 12 34 56 78 (nom en attente") + ETAPE_4);
}

TEST_F(LiaisonWhatsapp, RetraitGardeLeJetonDeVerification) {
    relier("123");
    // Set directly, because linking does not ask for the account.
    app.store().set_param("meta_waba", "777");
    std::string verif = param("meta_verif");
    ASSERT_FALSE(verif.empty());
    std::size_t avant = graph.requetes().size();

    // The same address as for linking; the action field makes it a removal.
    auto r = poster("/reglages/whatsapp", {{"action", "retirer"}});
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message, "Liaison WhatsApp retirée : plus rien n'est envoyé.");
    for (auto cle :
         {"meta_phone_id", "meta_jeton", "meta_secret", "meta_numero", "meta_statut", "meta_waba"})
        EXPECT_EQ(param(cle), "") << cle;
    EXPECT_EQ(param("meta_verif"), verif);
    EXPECT_EQ(graph.requetes().size(), avant) << "nothing is sent to Meta on removal";

    // Linking again takes up the old verify token, so what was declared at Meta still matches.
    relier("123");
    EXPECT_EQ(param("meta_verif"), verif);
}

TEST_F(LiaisonWhatsapp, ActivationSansNumeroNiJeton) {
    auto r = activer({{"waba_id", "999"}, {"pin", "123456"}});
    EXPECT_EQ(r.niveau, "alerte");
    EXPECT_EQ(r.message, "Enregistrez d'abord le numéro et le jeton (étapes 1 et 2).");
    // Asked of the store itself: the account must not be saved even as an empty value.
    EXPECT_FALSE(app.store().param("meta_waba").has_value());
    EXPECT_TRUE(graph.requetes().empty());
}

TEST_F(LiaisonWhatsapp, PinInvalideGardeLeCompteSansRienEnvoyer) {
    deja_relie();
    // Too short, too long, a letter among six characters, and empty. The letter is not dropped,
    // unlike the dash in the account identifier.
    for (auto pin : {"12345", "1234567", "12a456", ""}) {
        auto r = activer({{"waba_id", "88-99"}, {"pin", pin}});
        EXPECT_EQ(r.niveau, "alerte");
        EXPECT_EQ(r.message, "Le code PIN doit compter exactement 6 chiffres.") << pin;
    }
    // The account is saved before the PIN is checked, so it need not be typed again after a wrong
    // PIN.
    EXPECT_EQ(param("meta_waba"), "8899");
    EXPECT_TRUE(graph.requetes().empty());
}

TEST_F(LiaisonWhatsapp, ActivationComplete) {
    deja_relie();
    statut_meta("/555", "CONNECTED");
    // The account keeps its digits, giving 777, and the PIN loses the spaces around it.
    auto r = activer({{"waba_id", "w 777"}, {"pin", " 123456 "}});
    EXPECT_EQ(r.niveau, "ok");
    EXPECT_EQ(r.message,
              "Numéro activé. App abonnée aux messages du compte WhatsApp. Statut chez Meta : En "
              "service.");
    auto requetes = graph.requetes();
    // The order is fixed: register the number, subscribe the app to the account, then read the
    // status back. The saved status comes from that last answer.
    ASSERT_EQ(requetes.size(), 3u);
    EXPECT_EQ(requetes[0].chemin, "/v23.0/555/register");
    EXPECT_NE(requetes[0].corps.find("123456"), std::string::npos);
    EXPECT_EQ(requetes[1].chemin, "/v23.0/777/subscribed_apps");
    EXPECT_EQ(requetes[2].chemin, "/v23.0/555");
    EXPECT_EQ(param("meta_statut"), "CONNECTED");
    EXPECT_EQ(param("meta_waba"), "777");
}

TEST_F(LiaisonWhatsapp, StatutSeulement) {
    deja_relie();
    app.store().set_param("meta_waba", "777");
    struct Cas {
        std::string waba, statut, niveau, message;
        std::size_t requetes;
    };
    // With an account there are two requests, the subscription and the status; without one, the
    // status alone. Any status other than CONNECTED gives an alert.
    for (const auto& c : std::vector<Cas>{
             {"777", "CONNECTED", "ok",
              "App abonnée aux messages du compte WhatsApp. Statut chez Meta : En service.", 2},
             {"777", "PENDING", "alerte",
              "App abonnée aux messages du compte WhatsApp. Statut chez Meta : En attente "
              "d'activation.",
              2},
             {"", "OFFLINE", "alerte", "Statut chez Meta : Hors ligne.", 1},
             {"", "", "alerte", "Statut chez Meta : statut inconnu.", 1},
         }) {
        statut_meta("/555", c.statut);
        std::size_t avant = graph.requetes().size();
        // The PIN is empty and raises no complaint, because this action registers nothing.
        auto r = activer({{"action", "statut"}, {"waba_id", c.waba}, {"pin", ""}});
        EXPECT_EQ(r.niveau, c.niveau) << c.statut;
        EXPECT_EQ(r.message, c.message);
        // The fake API keeps the requests of the earlier rounds, so the difference is compared.
        EXPECT_EQ(graph.requetes().size() - avant, c.requetes) << c.statut;
        // An empty status replaces the stored one as well, and an empty account clears the 777
        // saved before.
        EXPECT_EQ(param("meta_statut"), c.statut);
        EXPECT_EQ(param("meta_waba"), c.waba);
    }
    for (const auto& req : graph.requetes())
        EXPECT_EQ(req.chemin.find("/register"), std::string::npos) << "nothing registered";
}

TEST_F(LiaisonWhatsapp, EnregistrementReussiPuisAbonnementRefuse) {
    deja_relie();
    // HTTP status 403 with Meta's code 200: the "(code 200)" expected below is an error code, not
    // a success.
    graph.erreur("POST", "/777/subscribed_apps", 403, 200, "Permissions error");
    auto r = activer({{"waba_id", "777"}, {"pin", "654321"}});
    EXPECT_EQ(r.niveau, "alerte");
    // rfind from position 0 gives 0 just when the message starts with this text. The step that
    // succeeded is announced before the refusal.
    EXPECT_EQ(r.message.rfind("Numéro activé. Meta refuse : ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("(code 200)"), std::string::npos) << r.message;
    // Still the value set by deja_relie(): registering alone does not change the stored status.
    EXPECT_EQ(param("meta_statut"), "PENDING");
    EXPECT_EQ(param("meta_waba"), "777");
    EXPECT_EQ(graph.requetes().size(), 2u) << "the status is not read after a refusal";
}
