// Meta reaching the program: the webhook-only listener answers Meta's calls
// and nothing else, the figures of the reachability panel, the public
// address as the team types it, the Caddyfile, and the public address test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commun/crypto.h"
#include "fakes/serveur_local.h"
#include "pages/adresse_publique.h"
#include "pages/joignabilite.h"
#include "support_app.h"

using namespace velk;

namespace {

// The fixture stores these three as settings, and the tests then play Meta with the same values,
// so a call passes only when its signature, number and token agree with what the app has stored.
constexpr const char* SECRET = "secret-app";
constexpr const char* PHONE_ID = "555";
constexpr const char* VERIF = "jeton-de-verification-du-webhook";

// Builds the value of the X-Hub-Signature-256 header: "sha256=" and the hex HMAC-SHA256 of the
// body, keyed with the stored secret. It covers the exact bytes, so the string signed here must be
// the very string posted.
std::string signature(const std::string& corps) {
    return "sha256=" + crypto::hmac_sha256_hex(SECRET, corps);
}

// A notification with one text message, for the number `phone_id`.
std::string notification(const std::string& phone_id, const std::string& id = "wamid.1") {
    // The extra pair of braces around a contact or a message makes a one-element array, where the
    // inner braces alone would give a plain object. The sender and the contact share one number,
    // under which the tests then look the message up in the store.
    Json valeur = {
        {"messaging_product", "whatsapp"},
        {"metadata", {{"display_phone_number", "2250100000000"}, {"phone_number_id", phone_id}}},
        {"contacts", {{{"profile", {{"name", "Awa"}}}, {"wa_id", "2250708123456"}}}},
        {"messages",
         {{{"from", "2250708123456"},
           {"id", id},
           {"timestamp", "1741170000"},
           {"type", "text"},
           {"text", {{"body", "Bonjour"}}}}}}};
    Json changement = {{"field", "messages"}, {"value", valeur}};
    return Json{{"object", "whatsapp_business_account"},
                {"entry", {{{"id", "WABA1"}, {"changes", {changement}}}}}}
        .dump();
}

// An app whose webhook settings are in place, with a client on its webhook port. The settings are
// written once the app is built, since members are constructed before the constructor's body runs.
class Joignable : public ::testing::Test {
  protected:
    Joignable() {
        app.store().set_param("meta_phone_id", PHONE_ID);
        app.store().set_param("meta_secret", SECRET);
        app.store().set_param("meta_verif", VERIF);
    }
    // Signs and sends the same string, so even a body that is not a valid notification gets past
    // the signature check and is judged on its content.
    httplib::Result poster_signe(httplib::Client& client, const std::string& corps) {
        return client.Post("/webhook/meta", {{"X-Hub-Signature-256", signature(corps)}}, corps,
                           "application/json");
    }
    // Takes the figures straight from the app's context, at the app's own clock. The result is a
    // snapshot: it has to be asked for again after each request.
    Json figures() { return app.app().contexte().joignabilite.vue(app.app().contexte().horloge()); }

    // Must stay declared before the client, which takes its port from the app when it is
    // constructed.
    test::AppTest app{test::options_env({})};
    httplib::Client webhook{"127.0.0.1", app.port_webhook()};
};

TEST_F(Joignable, LEcouteDuWebhookNeSertQueMeta) {
    ASSERT_GT(app.port_webhook(), 0);
    // A complete verification request. The expected answer is the challenge alone, sent back
    // unchanged as the body.
    const std::string verif = std::string("/webhook/meta?hub.mode=subscribe&hub.verify_token=") +
                              VERIF + "&hub.challenge=1234567890";
    auto r = webhook.Get(verif);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "1234567890");
    r = poster_signe(webhook, notification(PHONE_ID));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(app.store().messages("2250708123456").empty());
    r = webhook.Get("/webhook/joignable");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "Webhook joignable.");

    // Whatever the console serves, here it is a bare 404: no page, no cookie.
    struct Cas {
        const char* methode;
        const char* chemin;
    };
    // Besides the console's own pages, the table tries the webhook's path with other methods, and
    // paths just shorter or longer than it, so that only an exact method and path get through.
    for (const Cas& c : {Cas{"GET", "/"},
                         {"GET", "/connexion"},
                         {"POST", "/connexion"},
                         {"GET", "/installation"},
                         {"GET", "/api/conversations"},
                         {"GET", "/static/style.css"},
                         {"POST", "/reglages/whatsapp"},
                         {"PUT", "/webhook/meta"},
                         {"DELETE", "/webhook/meta"},
                         {"OPTIONS", "/"},
                         {"GET", "/webhook"},
                         {"GET", "/webhook/meta/x"}}) {
        SCOPED_TRACE(std::string(c.methode) + " " + c.chemin);
        // The request is built by hand because the method comes from the table, while Get() and
        // Post() each fix their own.
        httplib::Request req;
        req.method = c.methode;
        req.path = c.chemin;
        auto rep = webhook.send(req);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->status, 404);
        EXPECT_EQ(rep->body, "");
        EXPECT_FALSE(rep->has_header("Set-Cookie"));
    }
    // The console's port keeps serving the webhook for the set-ups made before.
    httplib::Client console("127.0.0.1", app.port());
    r = console.Get(verif);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "1234567890");
}

// The figures build up over the whole test, so the order of the requests matters: a bad signature,
// an unreadable body and another number's notification make 3 refusals, and the failed
// verification at the start is not among them.
TEST_F(Joignable, LePanneauCompteVerificationsNotificationsEtRefus) {
    Json f = figures();
    EXPECT_TRUE(f["verifie_le"].is_null());
    EXPECT_TRUE(f["notifie_le"].is_null());
    EXPECT_EQ(f["refus_24h"], 0);

    // The ASSERT only checks that some answer came back; the outcome itself is read from the
    // figures below.
    ASSERT_TRUE(webhook.Get("/webhook/meta?hub.mode=subscribe&hub.verify_token=faux"));
    f = figures();
    EXPECT_FALSE(f["verification_reussie"].get<bool>());
    EXPECT_EQ(f["issue_verification"], "refusée : le jeton de vérification ne correspond pas");
    ASSERT_TRUE(webhook.Get(std::string("/webhook/meta?hub.mode=subscribe&hub.verify_token=") +
                            VERIF + "&hub.challenge=1"));
    // The latest outcome replaces the earlier one: a success after a refusal reads as a success.
    f = figures();
    EXPECT_TRUE(f["verification_reussie"].get<bool>());
    EXPECT_EQ(f["issue_verification"], "réussie");

    // Refused for each reason in turn; the last one is named.
    const std::string corps = notification(PHONE_ID);
    auto r = webhook.Post("/webhook/meta", {{"X-Hub-Signature-256", "sha256=00"}}, corps,
                          "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // rfind with position 0 matches only at the start, so this is a "starts with" test that leaves
    // the rest of the wording free.
    EXPECT_EQ(figures()["raison_refus"].get<std::string>().rfind("signature invalide", 0), 0u);
    // Valid JSON with a correct signature, but an array instead of an object: the answer is 400
    // rather than 403.
    r = poster_signe(webhook, "[1, 2]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(figures()["raison_refus"], "contenu illisible (pas un objet JSON)");
    EXPECT_TRUE(figures()["notifie_le"].is_null());
    // Another number's notification is answered 200 (it is not Meta's to
    // send again) but counted, and nothing of it is stored.
    r = poster_signe(webhook, notification("999", "wamid.autre"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    f = figures();
    EXPECT_EQ(f["refus_24h"], 3);
    EXPECT_EQ(f["raison_refus"],
              "notification pour un autre numéro que le numéro relié (identifiant 999)");
    EXPECT_TRUE(app.store().messages("2250708123456").empty());
    // An accepted notification sets its date and leaves the refusals at 3.
    ASSERT_TRUE(poster_signe(webhook, corps));
    f = figures();
    EXPECT_FALSE(f["notifie_le"].is_null());
    EXPECT_EQ(f["refus_24h"], 3);

    // The WhatsApp tab shows them, with the port to expose.
    test::Navigateur nav{app};
    nav.connecter_admin();
    auto page = nav.get("/reglages?onglet=whatsapp");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<strong class=\"refus-24h\">3</strong>"), std::string::npos);
    EXPECT_NE(page->body.find("identifiant 999"), std::string::npos);
    EXPECT_NE(page->body.find("127.0.0.1:" + std::to_string(app.port_webhook()) +
                              "</strong> : il ne sert que le webhook"),
              std::string::npos);
    // Looks for the token directly before a closing tag, which is how it would appear if the page
    // showed it as text.
    EXPECT_EQ(page->body.find(VERIF + std::string("</")), std::string::npos);
}

// Works on the object alone, with each instant passed in, so whole days go by without waiting.
TEST(Joignabilite, RefusSurVingtQuatreHeuresEtJetonsDEssaiAUsageUnique) {
    pages::Joignabilite j;
    const Instant t0 = *temps::lire("2025-03-05 10:15:00");
    j.refus(t0, pages::Joignabilite::Refus::signature);
    j.refus(t0 + std::chrono::hours(2), pages::Joignabilite::Refus::malforme);
    // The refusals are at 10:15 and 12:15. 23 hours after the first, at 09:15, both still count;
    // at 25 hours, 11:15, only the second does.
    EXPECT_EQ(j.vue(t0 + std::chrono::hours(23))["refus_24h"], 2);
    EXPECT_EQ(j.vue(t0 + std::chrono::hours(25))["refus_24h"], 1);
    // A day later the same hour's slot starts again from zero.
    j.refus(t0 + std::chrono::hours(24), pages::Joignabilite::Refus::signature);
    // The new refusal shares the 10:15 slot with the first one of the day before. Had the slot
    // kept its old count the total would be 3; it is 2, the new one and the one from 12:15.
    EXPECT_EQ(j.vue(t0 + std::chrono::hours(24))["refus_24h"], 2);
    EXPECT_EQ(j.vue(t0 + std::chrono::hours(50))["refus_24h"], 0);

    const std::string jeton = j.nouvel_essai(t0);
    EXPECT_FALSE(j.essai_recu("autre", t0));
    EXPECT_FALSE(j.essai_recu("", t0));
    // Too late at 61 seconds, yet this refusal does not use the token up: the next line presents
    // it at 5 seconds and it is accepted.
    EXPECT_FALSE(j.essai_recu(jeton, t0 + std::chrono::seconds(61)));
    EXPECT_TRUE(j.essai_recu(jeton, t0 + std::chrono::seconds(5)));
    // The two calls go in order: essai_recu marks the token as arrived, then essai_revenu reports
    // that once and forgets it. A token never presented, as below, reports false.
    EXPECT_TRUE(j.essai_revenu(jeton));
    EXPECT_FALSE(j.essai_revenu(jeton));  // forgotten once read
    EXPECT_FALSE(j.essai_recu(jeton, t0 + std::chrono::seconds(6)));
    const std::string pas_revenu = j.nouvel_essai(t0);
    EXPECT_FALSE(j.essai_revenu(pas_revenu));
    // Tests pile up no further than their bound.
    const std::string premier = j.nouvel_essai(t0);
    // With MAX_ESSAIS newer tokens behind it, the first is dropped, and so is refused even at the
    // instant it was made.
    for (std::size_t i = 0; i < pages::Joignabilite::MAX_ESSAIS; ++i) j.nouvel_essai(t0);
    EXPECT_FALSE(j.essai_recu(premier, t0));
}

TEST(AdressePublique, CeQueLEquipeTapeEtLeCaddyfile) {
    struct Cas {
        const char* saisie;
        // Two different outcomes: an empty string is an accepted blank entry, while nullopt is an
        // entry refused.
        std::optional<std::string> attendu;
    };
    const Cas cas[] = {
        {"whatsapp.atelier-koffi.fr", "https://whatsapp.atelier-koffi.fr"},
        {"  https://WhatsApp.Atelier-Koffi.fr/webhook/meta ", "https://whatsapp.atelier-koffi.fr"},
        {"https://relais.exemple.net:8443/", "https://relais.exemple.net:8443"},
        {"https://relais.exemple.net:443", "https://relais.exemple.net"},
        {"abc-123.tunnel.example.com?x=1", "https://abc-123.tunnel.example.com"},
        {"", ""},
        {"   ", ""},
        {"http://whatsapp.atelier-koffi.fr", std::nullopt},
        {"ftp://whatsapp.atelier-koffi.fr", std::nullopt},
        {"localhost", std::nullopt},
        {"192.168.1.20", std::nullopt},
        {"whatsapp.atelier-koffi.fr:0", std::nullopt},
        {"whatsapp.atelier-koffi.fr:99999", std::nullopt},
        {"whatsapp.atelier-koffi.fr:80a", std::nullopt},
        {"-tiret.exemple.fr", std::nullopt},
        {"deux..points.fr", std::nullopt},
        {"a b.exemple.fr", std::nullopt},
        // Whatever would change the Caddyfile's meaning is no name.
        {"x.fr {\n\trespond secret\n}", std::nullopt},
        {"x.fr\nimport /etc/passwd", std::nullopt},
        {"café.exemple.fr", std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.saisie);
        EXPECT_EQ(pages::normaliser_adresse_publique(c.saisie), c.attendu);
    }
    EXPECT_EQ(pages::caddyfile("https://whatsapp.atelier-koffi.fr", "127.0.0.1:5032"),
              "whatsapp.atelier-koffi.fr {\n\treverse_proxy 127.0.0.1:5032\n}\n");
    EXPECT_EQ(pages::caddyfile("https://relais.exemple.net:8443", "127.0.0.1:5032"),
              "relais.exemple.net:8443 {\n\treverse_proxy 127.0.0.1:5032\n}\n");
    EXPECT_EQ(pages::caddyfile("", "127.0.0.1:6000"),
              "whatsapp.votre-boutique.fr {\n\treverse_proxy 127.0.0.1:6000\n}\n");
}

class TestAdresse : public Joignable {
  protected:
    TestAdresse() { nav.connecter_admin(); }
    // Posts a form and returns the text of the last flash message, or an empty string when there
    // is none, so that a missing message fails the caller's comparison. The flashes are copied out
    // of the session before the settings page is loaded, so loading it cannot change what is
    // returned.
    std::string poster(const std::string& chemin, httplib::Params champs = {}) {
        auto r = nav.post(chemin, std::move(champs));
        EXPECT_TRUE(r);
        Json f = nav.session()["_flashes"];
        nav.get("/reglages?onglet=whatsapp");
        return f.is_array() && !f.empty() ? f.back()[1].get<std::string>() : "";
    }
    test::Navigateur nav{app};
};

TEST_F(TestAdresse, EnregistrementEtExplicationDesEchecs) {
    EXPECT_EQ(poster("/reglages/whatsapp/tester"),
              "Enregistrez d'abord l'adresse publique du webhook.");
    EXPECT_EQ(poster("/reglages/whatsapp/adresse", {{"adresse_publique", "http://a.exemple.fr"}})
                  .rfind("Meta n'accepte qu'une adresse en https://", 0),
              0u);
    // The path typed is dropped with the rest of the clean-up and the webhook's own path is added
    // back for display, so it appears once and not twice.
    EXPECT_EQ(poster("/reglages/whatsapp/adresse",
                     {{"adresse_publique", "https://WhatsApp.Exemple.fr/webhook/meta"}}),
              "Adresse publique enregistrée : https://whatsapp.exemple.fr/webhook/meta. Testez-la "
              "avec « Tester l'adresse publique ».");
    // Step 4 now gives that address to declare at Meta, and the guide its Caddyfile.
    auto page = nav.get("/reglages?onglet=whatsapp");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("value=\"https://whatsapp.exemple.fr/webhook/meta\" readonly"),
              std::string::npos);
    EXPECT_NE(page->body.find("whatsapp.exemple.fr {\n\treverse_proxy 127.0.0.1:" +
                              std::to_string(app.port_webhook())),
              std::string::npos);

    // Nothing listening: no answer. Something that does not speak https: said so.
    fakes::ServeurLocal en_clair;
    en_clair.serveur().Get("/.*", [](const httplib::Request&, httplib::Response& rep) {
        rep.set_content("ok", "text/plain");
    });
    en_clair.demarrer();
    int ferme = 0;
    {
        // Started only to be given a port, then destroyed at the end of the block, which leaves a
        // port number with nothing listening on it.
        fakes::ServeurLocal eteint;
        eteint.demarrer();
        ferme = eteint.port();
    }
    // Written straight to the store because the form would refuse it: "localhost" is not accepted
    // as a public address.
    app.store().set_param("meta_adresse_publique", "https://localhost:" + std::to_string(ferme));
    EXPECT_EQ(poster("/reglages/whatsapp/tester").rfind("Aucune réponse de https://localhost:", 0),
              0u);
    app.store().set_param("meta_adresse_publique",
                          "https://localhost:" + std::to_string(en_clair.port()));
    // Here the connection opens but the server talks plain HTTP, so the TLS handshake fails and
    // the message differs from the one for a closed port.
    EXPECT_NE(poster("/reglages/whatsapp/tester").find(" ne répond pas en https."),
              std::string::npos);
    // None of it passed for Meta's own verification.
    EXPECT_TRUE(figures()["verifie_le"].is_null());
}

TEST_F(Joignable, LeJetonDUnEssaiOuvreLaVerificationSansLeJetonDeMeta) {
    // A reference to the app's own object, the one the webhook's handler consults; a copy would
    // hand out tokens the handler does not know.
    auto& j = app.app().contexte().joignabilite;
    const std::string jeton = j.nouvel_essai(app.app().contexte().horloge());
    auto r = webhook.Get("/webhook/meta?hub.mode=subscribe&hub.verify_token=" + jeton +
                         "&hub.challenge=defi-42");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "defi-42");
    // Reading the result also forgets the token, which is why the identical request that follows
    // gets a 403.
    EXPECT_TRUE(j.essai_revenu(jeton));
    EXPECT_TRUE(figures()["verifie_le"].is_null());
    r = webhook.Get("/webhook/meta?hub.mode=subscribe&hub.verify_token=" + jeton +
                    "&hub.challenge=defi-42");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
}

}  // namespace
