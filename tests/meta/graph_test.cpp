/*
 * Checks the client of Meta's Graph API from both sides: the exact request it puts on the wire,
 * and what it makes of the answer. A test may first script the fake server's answer for a route,
 * then makes the call, then compares the returned value or reads the recorded request back through
 * derniere(). Calls expected to fail go through erreur_de, which hands the exception back as a
 * value so that its text, kind and code can be compared. Template filling and status labels are
 * plain functions, checked without a request.
 */
#include "meta/graph.h"

#include <gtest/gtest.h>

#include "fakes/faux_graph.h"

namespace velk::meta {
namespace {

using fakes::FauxGraph;

// Recognisable on purpose: error texts are checked to show *** in its place or not to hold it at
// all, since they may end up on a screen or in a log.
constexpr const char* JETON = "EAAG-jeton-secret-123";

// GoogleTest builds a new fixture for each test, so requests recorded and answers scripted in one
// test are not seen by the next.
class Graph : public ::testing::Test {
  protected:
    // The text is copied into the returned string before the temporary exception is destroyed;
    // returning the bare what() pointer would leave it dangling.
    std::string message_erreur(const std::function<void()>& appel) {
        return erreur_de(appel).what();
    }
    // Returns a copy, which outlives the handler. An exception of another type is not caught here
    // and fails the test through GoogleTest.
    ErreurMeta erreur_de(const std::function<void()>& appel) {
        try {
            appel();
        } catch (const ErreurMeta& e) {
            return e;
        }
        // ADD_FAILURE rather than FAIL, which returns without a value and so would not compile in
        // a function that returns one.
        ADD_FAILURE() << "no ErreurMeta";
        return ErreurMeta(TypeErreur::interne, "");
    }

    // Must stay before client: members are built in the order declared, and client takes its base
    // address from the server already running.
    FauxGraph graph;
    ClientGraph client{graph.url()};
};

TEST_F(Graph, EnvoiDeTexteRequeteEtReponse) {
    EXPECT_EQ(client.envoyer_texte("123", JETON, "2250701020304", "Réparé ✓, passez à 9 h"),
              "wamid.FAUX0001");
    auto r = graph.derniere();
    EXPECT_EQ(r.methode, "POST");
    EXPECT_EQ(r.cible, "/v23.0/123/messages");
    EXPECT_EQ(r.entete("Authorization"), std::string("Bearer ") + JETON);
    EXPECT_EQ(r.entete("Content-Type"), "application/json");
    EXPECT_EQ(r.corps, R"({"messaging_product":"whatsapp","recipient_type":"individual",)"
                       R"("to":"2250701020304","type":"text","text":{"preview_url":false,)"
                       R"("body":"R\u00e9par\u00e9 \u2713, passez \u00e0 9 h"}})");
}

// The limit counts characters, not bytes. Each é takes two bytes in UTF-8, so the 4096 kept out of
// 5000 weigh 8192 bytes; a cut at 4096 bytes would leave 2048 of them.
TEST_F(Graph, EnvoiDeTexteCoupeAuMaximumDeCaracteres) {
    struct Cas {
        std::size_t longueur;
        std::size_t envoyee;
    };
    for (auto [longueur, envoyee] : {Cas{5000, 4096}, Cas{4096, 4096}, Cas{10, 10}}) {
        std::string texte;
        for (std::size_t i = 0; i < longueur; ++i) texte += "é";
        client.envoyer_texte("123", JETON, "2250701020304", texte);
        auto corps = Json::parse(graph.derniere().corps);
        std::string attendu;
        for (std::size_t i = 0; i < envoyee; ++i) attendu += "é";
        EXPECT_EQ(corps["text"]["body"], attendu) << longueur;
    }
}

// A 200 whose body has no usable id is still a success: an empty list, a missing key, an empty
// body, an entry without id and plain text all give "" instead of an exception.
TEST_F(Graph, EnvoiSansIdDeMessageDonneUnIdVide) {
    for (const char* corps :
         {R"({"messages":[]})", R"({})", "", R"({"messages":[{"x":1}]})", "ok"}) {
        graph.repondre("POST", "/123/messages", {200, corps});
        EXPECT_EQ(client.envoyer_texte("123", JETON, "2250701020304", "x"), "") << corps;
    }
}

TEST_F(Graph, StatutDuNumero) {
    EXPECT_EQ(client.verifier_numero("123", JETON).dump(),
              R"({"numero":"+225 07 00 00 00 01","nom":"Atelier Démo","statut":"CONNECTED"})");
    auto r = graph.derniere();
    EXPECT_EQ(r.methode, "GET");
    EXPECT_EQ(r.chemin, "/v23.0/123");
    EXPECT_EQ(r.query.find("fields")->second, "display_phone_number,verified_name,status");
    EXPECT_EQ(r.corps, "");
    EXPECT_EQ(r.entete("Authorization"), std::string("Bearer ") + JETON);
    EXPECT_EQ(r.entete("Content-Type"), "application/json");

    // The status is put in upper case, and a field absent from the answer becomes an empty string,
    // so the three keys remain present.
    graph.repondre("GET", "/123", {200, R"({"status":"pending","verified_name":"X"})"});
    EXPECT_EQ(client.verifier_numero("123", JETON).dump(),
              R"({"numero":"","nom":"X","statut":"PENDING"})");
    graph.repondre("GET", "/123", {200, R"({"display_phone_number":"+225 01"})"});
    EXPECT_EQ(client.verifier_numero("123", JETON)["statut"], "");
}

TEST_F(Graph, EnregistrementVerifieLePinAvantDEnvoyer) {
    // Besides wrong lengths, the list holds two values of six characters with a letter or a space,
    // and six Arabic-Indic digits: a digit means ASCII 0 to 9 here.
    for (const char* pin : {"12345", "1234567", "12a456", "", "12 456", "١٢٣٤٥٦"}) {
        EXPECT_EQ(message_erreur([&] { client.enregistrer_numero("123", JETON, pin); }),
                  "le code PIN doit compter exactement 6 chiffres")
            << pin;
    }
    // The refusals come from the client itself, before anything is sent.
    EXPECT_TRUE(graph.requetes().empty());

    // The leading zero shows that the PIN travels as a string; as a number it would shrink to
    // 12345.
    client.enregistrer_numero("123", JETON, "012345");
    auto r = graph.derniere();
    EXPECT_EQ(r.cible, "/v23.0/123/register");
    EXPECT_EQ(r.corps, R"({"messaging_product":"whatsapp","pin":"012345"})");
}

TEST_F(Graph, AbonnementEnvoieUnObjetVide) {
    client.abonner_app("456", JETON);
    auto r = graph.derniere();
    EXPECT_EQ(r.methode, "POST");
    EXPECT_EQ(r.cible, "/v23.0/456/subscribed_apps");
    EXPECT_EQ(r.corps, "{}");
    EXPECT_EQ(r.entete("Content-Type"), "application/json");
    EXPECT_EQ(r.entete("Authorization"), std::string("Bearer ") + JETON);
}

TEST_F(Graph, TextesDErreur) {
    // The fake also sends details with this code, yet they are absent here: the table's text
    // replaces Meta's wording instead of adding to it.
    const std::string CENT =
        "Meta refuse un paramètre de la demande : vérifiez les réglages WhatsApp (identifiant du "
        "numéro, jeton) puis réessayez (code 100)";
    struct Cas {
        int statut;
        long long code;
        std::string message, details, attendu;
    };
    // In the last case no table text applies, so Meta's message passes through and the token
    // inside it must be masked. With code 190 the whole message is replaced, which hides the token
    // anyway.
    const Cas cas[] = {
        // A code of the table reads in French, with what to do; Meta's own
        // text (its details first) for any other.
        {400, 100, "Invalid parameter", "Le paramètre to est invalide", CENT},
        {400, 131999, "Something odd", "Des détails", "Des détails (code 131999)"},
        {400, 131999, "Something odd", "", "Something odd (code 131999)"},
        {400, 130429, "Rate limit hit", "",
         "trop de messages envoyés en peu de temps par le numéro : réessayez dans quelques "
         "minutes (code 130429)"},
        {400, 132015, "Template paused", "",
         "modèle mis en pause par Meta pour mauvaise qualité : modifiez-le ou utilisez-en un "
         "autre (code 132015)"},
        {400, 132999, "Template odd", "",
         "modèle de message refusé par Meta : vérifiez-le dans Meta Business Suite (nom, "
         "langue, paramètres, statut) (code 132999)"},
        {403, 230, "Permission", "",
         "autorisation manquante : donnez au jeton les permissions whatsapp_business_messaging "
         "et whatsapp_business_management dans Meta Business Suite (code 230)"},
        {400, 133005, "Two step verification PIN Mismatch", "PIN mismatch",
         "code PIN incorrect : la vérification en deux étapes est déjà active sur ce numéro, "
         "saisissez son code PIN (code 133005)"},
        {400, 131047, "Re-engagement message", "",
         "plus de 24 h depuis le dernier message du client : WhatsApp exige un modèle de message "
         "approuvé (code 131047)"},
        {400, 133016, "Rate limit", "",
         "trop d'essais d'activation : Meta bloque ce numéro pendant 72 h (10 essais au plus par "
         "période de 72 h) (code 133016)"},
        {401, 190, std::string("Malformed access token ") + JETON, "",
         "jeton d'accès refusé ou expiré : créez un jeton permanent dans Meta Business Suite et "
         "enregistrez-le dans les réglages WhatsApp (code 190)"},
        {400, 777, std::string("Malformed access token ") + JETON, "",
         "Malformed access token *** (code 777)"},
    };
    for (const auto& c : cas) {
        graph.erreur("POST", "/123/messages", c.statut, c.code, c.message, c.details);
        EXPECT_EQ(message_erreur([this] { client.envoyer_texte("123", JETON, "225", "x"); }),
                  c.attendu);
    }

    // Without a JSON error object, the HTTP status supplies both the text and the code.
    graph.html_502("POST", "/123/messages");
    EXPECT_EQ(message_erreur([this] { client.envoyer_texte("123", JETON, "225", "x"); }),
              "erreur HTTP 502 Bad Gateway (code 502)");
    // Here "error" is a string, not an object: it is ignored and the status line used, as for an
    // HTML page.
    graph.repondre("POST", "/123/messages", {500, R"({"error":"oops"})"});
    EXPECT_EQ(message_erreur([this] { client.envoyer_texte("123", JETON, "225", "x"); }),
              "erreur HTTP 500 Internal Server Error (code 500)");
    // Text and code fall back separately: Meta's message is kept while the missing code is taken
    // from the HTTP status.
    graph.repondre("POST", "/123/messages", {400, R"({"error":{"message":"Sans code"}})"});
    EXPECT_EQ(message_erreur([this] { client.envoyer_texte("123", JETON, "225", "x"); }),
              "Sans code (code 400)");
    // A code sent as a string of digits still finds its entry in the table.
    graph.repondre("POST", "/123/messages", {400, R"({"error":{"code":"133005"}})"});
    EXPECT_NE(message_erreur([this] {
                  client.envoyer_texte("123", JETON, "225", "x");
              }).find("code PIN incorrect"),
              std::string::npos);
}

// Meta's status gives the kind; Meta's own code travels with it.
TEST_F(Graph, TypesEtCodesDErreur) {
    struct Cas {
        fakes::Reponse reponse;
        TypeErreur type;
        long long code;
    };
    // An absent code is replaced by the HTTP status, as with 404, 503 and 504, but one that is
    // present and unreadable, "x", gives 0. The string "10" reads as 10.
    const Cas cas[] = {
        {{400, R"({"error":{"code":131047,"message":"Re-engagement"}})"},
         TypeErreur::invalide,
         131047},
        {{401, R"({"error":{"code":190,"message":"Expired"}})"}, TypeErreur::refus, 190},
        {{403, R"({"error":{"code":"10"}})"}, TypeErreur::refus, 10},
        {{404, ""}, TypeErreur::introuvable, 404},
        {{429, R"({"error":{"code":80007}})"}, TypeErreur::indisponible, 80007},
        {{503, "<html>"}, TypeErreur::indisponible, 503},
        {{504, ""}, TypeErreur::delai, 504},
        {{409, R"({"error":{"code":"x"}})"}, TypeErreur::interne, 0},
    };
    // 429 and 503 share the kind indisponible, yet only the 503 may be sent again, so the kind
    // alone cannot decide a retry.
    for (const auto& c : cas) {
        graph.repondre("POST", "/123/messages", c.reponse);
        ErreurMeta e = erreur_de([this] { client.envoyer_texte("123", JETON, "225", "x"); });
        EXPECT_EQ(e.type(), c.type) << c.reponse.statut;
        EXPECT_EQ(e.code(), c.code) << c.reponse.statut;
        // Sent again only when Meta failed on its side; never on a 4xx.
        EXPECT_EQ(reessayable(e), c.reponse.statut >= 500) << c.reponse.statut;
    }
    // The client's own PIN check raises the same kind as a 400 from Meta, so callers can treat
    // both alike.
    EXPECT_EQ(erreur_de([this] { client.enregistrer_numero("123", JETON, "12"); }).type(),
              TypeErreur::invalide);
}

TEST_F(Graph, MetaInjoignable) {
    // Nothing is expected to listen on port 1, so the connection is refused at once and no HTTP
    // status exists to build the error from.
    const ClientGraph ferme("http://127.0.0.1:1/v23.0");
    ErreurMeta e = erreur_de([&] { ferme.verifier_numero("123", JETON); });
    EXPECT_EQ(e.type(), TypeErreur::indisponible);
    std::string texte = e.what();
    EXPECT_TRUE(texte.starts_with("Meta injoignable : ")) << texte;
    EXPECT_EQ(texte.find(JETON), std::string::npos);
    EXPECT_TRUE(reessayable(e));
}

TEST_F(Graph, ModelesDuCompteAvecLeurTexte) {
    auto modeles = client.modeles("777", JETON);
    EXPECT_EQ(graph.derniere().cible,
              "/v23.0/777/message_templates?fields=name,language,status,components&limit=100");
    EXPECT_EQ(graph.derniere().entete("Authorization"), std::string("Bearer ") + JETON);
    ASSERT_EQ(modeles.size(), 2u);
    EXPECT_EQ(modeles[0], (Modele{"relance_reparation", "fr", "APPROVED",
                                  "Bonjour {{1}}, votre appareil {{2}} est prêt."}));
    EXPECT_EQ(modeles[1].statut, "REJECTED");

    struct Cas {
        std::string texte;
        std::vector<std::string> parametres;
        int nb;
        std::string rempli;
    };
    // The count is the highest number found, not the number of markers: three markers numbered 2,
    // 1 and 1 give 2, and a lone {{3}} gives 3. Numbers start at 1 and spaces inside the braces
    // are accepted. A marker with no matching value, a named one or an unclosed one stays in the
    // text as written.
    for (const auto& c : std::vector<Cas>{
             {"Bonjour {{1}}, votre {{2}}.", {"Awa", "iPhone"}, 2, "Bonjour Awa, votre iPhone."},
             {"{{2}} puis {{1}} et {{ 1 }}", {"a", "b"}, 2, "b puis a et a"},
             {"Sans paramètre", {}, 0, "Sans paramètre"},
             {"Manque {{3}} ici {{x}}", {"a"}, 3, "Manque {{3}} ici {{x}}"},
             {"Ouvert {{1", {"a"}, 0, "Ouvert {{1"}}) {
        EXPECT_EQ(nb_parametres(c.texte), c.nb) << c.texte;
        EXPECT_EQ(remplir_modele(c.texte, c.parametres), c.rempli) << c.texte;
    }
}

TEST_F(Graph, AdresseDeBaseEtIdsDansLeChemin) {
    // Trailing slashes of the base address are dropped, or the path would begin with empty
    // segments.
    ClientGraph(graph.url() + "//").abonner_app("456", JETON);
    EXPECT_EQ(graph.derniere().cible, "/v23.0/456/subscribed_apps");

    // An id cannot steer the call elsewhere.
    graph.repondre("POST", "/1?x=/messages", {200, "{}"});
    // Encoding the slashes, ? and = keeps the whole id in one path segment. Left raw, the ? would
    // push /messages into the query string.
    client.envoyer_texte("1/../2?x=", JETON, "225", "x");
    EXPECT_EQ(graph.derniere().cible, "/v23.0/1%2F..%2F2%3Fx%3D/messages");

    // Only the default address is read here; no request leaves the machine.
    EXPECT_EQ(ClientGraph().base(), "https://graph.facebook.com/v23.0");
}

// An unknown status keeps its first letter as a capital and the rest goes to lower case,
// underscores included as they are, so a state added by Meta still shows something readable. The
// empty status must stay empty.
TEST(GraphLibelles, LibellesDesStatuts) {
    const std::pair<const char*, const char*> cas[] = {
        {"CONNECTED", "En service"},
        {"PENDING", "En attente d'activation"},
        {"RATE_LIMITED", "Limité (trop de messages)"},
        {"", ""},
        {"SOME_NEW_STATE", "Some_new_state"},
        {"x", "X"},
    };
    for (const auto& [statut, libelle] : cas) EXPECT_EQ(libelle_statut(statut), libelle);
}

}  // namespace
}  // namespace velk::meta
