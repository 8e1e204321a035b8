// The model API client against the in-process fake: what goes on the wire,
// which failures are retried, how errors are classed, and that the key never
// leaks into an error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "agent/agent.h"
#include "agent/client_modele.h"
#include "fakes/faux_modele.h"

namespace velk::agent {
namespace {

using namespace std::chrono_literals;
using fakes::FauxModele;

// The literal is distinctive, so a search for it in an error text finds the key and nothing else.
// It also has no space, line break or accent, the shapes refused before sending in
// LaCleNeFuitJamais.
constexpr const char* CLE = "sk-test-7f3a9c";

// gtest builds a new fixture for each test, so faux starts with no scripted answer and no recorded
// request. Tests that loop over statuses create their own FauxModele in each turn, which keeps the
// request count of one case out of the next.
struct ClientModeleTest : ::testing::Test {
    FauxModele faux;
    std::shared_ptr<ClientModele> client(OptionsClient o = {}) {
        // The extra slash is deliberate: tests expect the path "/v1/messages" exactly, so the
        // client has to drop it. This line and the next overwrite whatever the caller put in those
        // two fields, while others such as delai or patienter pass through.
        o.base_url = faux.url() + "/";
        o.attente_initiale = 1ms;
        return client_http(CLE, o);
    }
    static Json corps() {
        return corps_requete(bloc_systeme("Consignes"),
                             Json::array({{{"role", "user"}, {"content", "Bonjour"}}}));
    }
    // Runs one call and gives the kind of its error, or nothing on success.
    std::optional<GenreErreur> echec(ClientModele& c) {
        try {
            c.creer_message(corps());
            return std::nullopt;
        } catch (const ErreurApi& e) {
            // Each API failure that goes through this helper is also checked for the key. An
            // exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).find(CLE), std::string::npos) << e.what();
            return e.genre();
        }
    }
};

TEST_F(ClientModeleTest, EnvoieLeCorpsEtLesEntetesAttendus) {
    faux.texte("Bonjour !");
    Json m = client()->creer_message(corps());
    EXPECT_EQ(m["content"], Json::parse(R"([{"type":"text","text":"Bonjour !"}])"));
    EXPECT_EQ(m["stop_reason"], "end_turn");

    auto r = faux.requetes();
    // ASSERT rather than EXPECT, because r[0] below would read past the end of an empty vector.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].methode, "POST");
    EXPECT_EQ(r[0].chemin, "/v1/messages");
    EXPECT_EQ(r[0].entete("x-api-key"), CLE);
    EXPECT_EQ(r[0].entete("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r[0].entete("anthropic-beta"), "server-side-fallback-2026-07-01");
    EXPECT_EQ(r[0].entete("content-type"), "application/json");
    EXPECT_EQ(r[0].json(), corps());
    // The raw text is compared as well because equality of parsed values says nothing about
    // spacing.
    EXPECT_EQ(r[0].corps, corps().dump()) << "members in order, nothing added";
}

TEST_F(ClientModeleTest, ConsultationDuModele) {
    // No answer is scripted: the fake replies to a model lookup by itself, with the id taken from
    // the request.
    Json fiche = client()->modele("claude-opus-5");
    EXPECT_EQ(fiche["id"], "claude-opus-5");
    auto r = faux.requetes();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].methode, "GET");
    EXPECT_EQ(r[0].chemin, "/v1/models/claude-opus-5");
    EXPECT_EQ(r[0].entete("x-api-key"), CLE);
    EXPECT_EQ(r[0].entete("anthropic-version"), "2023-06-01");
}

TEST_F(ClientModeleTest, ReessaieDeuxFoisCeQuiPeutPasser) {
    for (int statut : {408, 409, 429, 500, 503, 529}) {
        FauxModele f;
        // Two failures and then a success: three requests are the first try plus two retries, and
        // the success shows that the last answer is the one returned.
        f.erreur(statut).erreur(statut).texte("ok");
        auto c = client_http(CLE, {.base_url = f.url(), .attente_initiale = 1ms});
        EXPECT_EQ(c->creer_message(corps())["content"][0]["text"], "ok") << statut;
        EXPECT_EQ(f.requetes().size(), 3u) << statut;
    }
    // A third failure uses up the retries. The text stays queued as a trap: a fourth request would
    // read it, and echec would return nothing instead of surcharge.
    faux.erreur(529).erreur(529).erreur(529).texte("jamais lu");
    EXPECT_EQ(echec(*client()), GenreErreur::surcharge);
    EXPECT_EQ(faux.requetes().size(), 3u);
}

TEST_F(ClientModeleTest, ClasseLesErreursSansReessayerCeQuiNePasseraPas) {
    const std::pair<int, GenreErreur> cas[] = {{400, GenreErreur::api},
                                               {401, GenreErreur::authentification},
                                               {403, GenreErreur::permission},
                                               {404, GenreErreur::modele_inconnu},
                                               {413, GenreErreur::trop_long}};
    for (const auto& [statut, genre] : cas) {
        FauxModele f;
        // The queued text would turn a mistaken retry into a success, so both the kind and the
        // count of one would fail.
        f.erreur(statut).texte("jamais lu");
        auto c = client_http(CLE, {.base_url = f.url(), .attente_initiale = 1ms});
        EXPECT_EQ(echec(*c), genre) << statut;
        EXPECT_EQ(f.requetes().size(), 1u) << statut;
    }
    // An answer past the size bound would come back as large.
    FauxModele f;
    // 5 << 20 is 5,242,880 spaces, sent with status 200, so the failure cannot come from the
    // status. It is classed as api and, like the refusals above, not tried again.
    f.brut(200, std::string(5 << 20, ' ')).texte("jamais lu");
    auto c = client_http(CLE, {.base_url = f.url(), .attente_initiale = 1ms});
    EXPECT_EQ(echec(*c), GenreErreur::api);
    EXPECT_EQ(f.requetes().size(), 1u);
}

TEST_F(ClientModeleTest, ChaqueGenreGardeUnNomFrancaisStable) {
    const std::pair<int, GenreErreur> statuts[] = {
        {408, GenreErreur::delai},     {504, GenreErreur::delai},     {429, GenreErreur::limite},
        {503, GenreErreur::surcharge}, {529, GenreErreur::surcharge}, {500, GenreErreur::api}};
    for (const auto& [statut, genre] : statuts) {
        FauxModele f;
        f.erreur(statut);
        // With no retry, one scripted error is enough and no pause is ever taken, so
        // attente_initiale can keep its default.
        auto c = client_http(CLE, {.base_url = f.url(), .essais_supplementaires = 0});
        EXPECT_EQ(echec(*c), genre) << statut;
    }
    // These names are matched letter for letter, accents included. The kinds are built directly,
    // which covers credit and connexion without needing a status that leads to them.
    const std::pair<GenreErreur, const char*> noms[] = {
        {GenreErreur::authentification, "clé refusée"},
        {GenreErreur::permission, "accès refusé"},
        {GenreErreur::connexion, "service injoignable"},
        {GenreErreur::delai, "délai dépassé"},
        {GenreErreur::surcharge, "service surchargé"},
        {GenreErreur::limite, "trop de demandes"},
        {GenreErreur::credit, "crédit Anthropic épuisé"},
        {GenreErreur::modele_inconnu, "modèle inconnu"},
        {GenreErreur::trop_long, "conversation trop longue pour le modèle"},
        {GenreErreur::api, "erreur du service"}};
    for (const auto& [genre, nom] : noms) {
        EXPECT_EQ(nom_classe(genre), nom);
        // The name must be the same whether it is asked of the kind or of the error object, and
        // the detail text must not alter it.
        EXPECT_EQ(ErreurApi(genre, "détail").classe(), nom);
    }
}

// The kind the rest of the program sees, by status: a refused key is refus,
// a service that may serve again later indisponible, a time-out delai.
TEST_F(ClientModeleTest, TypeCommunSelonLeStatut) {
    // The type does not follow from the kind alone: 400 and 500 are both GenreErreur::api, yet 400
    // gives interne and 500 gives indisponible. The status has to be kept in the error for this to
    // work.
    const std::pair<int, TypeErreur> cas[] = {
        {400, TypeErreur::interne},      {401, TypeErreur::refus},
        {403, TypeErreur::refus},        {404, TypeErreur::interne},
        {408, TypeErreur::delai},        {429, TypeErreur::indisponible},
        {500, TypeErreur::indisponible}, {502, TypeErreur::indisponible},
        {503, TypeErreur::indisponible}, {504, TypeErreur::delai},
        {529, TypeErreur::indisponible}};
    for (const auto& [statut, type] : cas) {
        FauxModele f;
        f.erreur(statut);
        auto c = client_http(CLE, {.base_url = f.url(), .essais_supplementaires = 0});
        try {
            c->creer_message(corps());
            // Without this line a call that wrongly succeeded would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << statut;
        } catch (const Erreur& e) {
            EXPECT_EQ(e.type(), type) << statut;
        }
    }
    EXPECT_EQ(ErreurApi(GenreErreur::connexion, "refusée").type(), TypeErreur::indisponible);
    // Status 200 with kind api is an answer that arrived but could not be used, which counts as
    // interne and not as a service to try later.
    EXPECT_EQ(ErreurApi(GenreErreur::api, "pas un message", 200).type(), TypeErreur::interne);
}

TEST_F(ClientModeleTest, ConnexionCoupeeReessayeePuisClassee) {
    faux.coupure().texte("ok");
    EXPECT_EQ(client()->creer_message(corps())["content"][0]["text"], "ok");

    FauxModele f;
    // One cut more than the retries can absorb. The count of three also shows that the fake
    // records a request before it cuts the connection.
    f.coupure().coupure().coupure();
    auto c = client_http(CLE, {.base_url = f.url(), .attente_initiale = 1ms});
    EXPECT_EQ(echec(*c), GenreErreur::connexion);
    EXPECT_EQ(f.requetes().size(), 3u);

    // Nothing listens on a server's port once it is gone.
    std::string adresse;
    {
        // The inner scope destroys the server before the call, while adresse, declared outside,
        // keeps its own copy of the URL.
        FauxModele eteint;
        adresse = eteint.url();
    }
    EXPECT_EQ(echec(*client_http(CLE, {.base_url = adresse, .attente_initiale = 1ms})),
              GenreErreur::connexion);
}

TEST_F(ClientModeleTest, DelaiDepasseSansNouvelEssai) {
    faux.lent(3s).texte("jamais lu");
    OptionsClient court;
    // 300 ms against an answer held for 3 s. A time-out met on the client's side ends the call at
    // once, unlike a 408 answer, which has the same kind but is retried.
    court.delai = 300ms;
    EXPECT_EQ(echec(*client(court)), GenreErreur::delai);
    EXPECT_EQ(faux.requetes().size(), 1u);
}

// The caller's deadline bounds the whole call, retries and their pauses
// included, whatever the client's own time-outs allow.
TEST_F(ClientModeleTest, EcheanceDeLAppelantBorneAppelEtNouveauxEssais) {
    struct Cas {
        const char* nom;
        std::function<void(FauxModele&)> scenario;
        std::chrono::milliseconds attente_initiale;
        // Expected number of requests. Zero has a second role below: it selects a deadline that
        // has already passed.
        std::size_t requetes;
    };
    // In the second case the 529 would normally be retried, but the 2 s pause does not fit in the
    // 300 ms left, so the call gives up after one request and "trop tard" is never read. In the
    // third, nothing may be sent at all.
    const Cas cas[] = {
        {"service qui ne répond pas", [](FauxModele& f) { f.lent(3s, "jamais lu"); }, 1ms, 1},
        {"pause plus longue que le reste", [](FauxModele& f) { f.erreur(529).texte("trop tard"); },
         2s, 1},
        {"déjà passée", [](FauxModele& f) { f.texte("jamais demandé"); }, 1ms, 0},
    };
    for (const auto& c : cas) {
        FauxModele f;
        c.scenario(f);
        // This local hides the fixture's client(), which would force a 1 ms pause and defeat the
        // second case.
        auto client =
            client_http(CLE, {.base_url = f.url(), .attente_initiale = c.attente_initiale});
        const auto debut = std::chrono::steady_clock::now();
        const auto echeance = c.requetes ? debut + 300ms : debut - 1ms;
        try {
            client->creer_message(corps(), echeance);
            ADD_FAILURE() << c.nom;
        } catch (const ErreurApi& e) {
            if (c.requetes) {
                // The exact kind is left open; it only must not be api, which would suggest that
                // the service had given a bad answer.
                EXPECT_NE(e.genre(), GenreErreur::api) << c.nom;
            }
        }
        // The bound lies below both the 3 s answer and the 2 s pause, so sitting through either
        // one fails, and it leaves 1.2 s of slack after the 300 ms deadline for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - debut, 1500ms) << c.nom;
        EXPECT_EQ(f.requetes().size(), c.requetes) << c.nom;
    }
}

TEST_F(ClientModeleTest, RetryAfterCourtHonoreLongIgnore) {
    std::vector<std::chrono::milliseconds> attentes;
    OptionsClient options;
    // The hook records each pause instead of sleeping, so the test takes no real second. It holds
    // attentes by reference, which must therefore outlive both clients.
    options.patienter = [&](std::chrono::milliseconds d) { attentes.push_back(d); };
    // The second argument is the retry-after in seconds: 1 here, 3600 in the next call. Each call
    // fails once and so adds exactly one pause.
    faux.erreur(429, 1).texte("ok");
    client(options)->creer_message(corps());
    faux.erreur(529, 3600).texte("ok");
    client(options)->creer_message(corps());
    ASSERT_EQ(attentes.size(), 2u);
    EXPECT_EQ(attentes[0], 1s) << "a short retry-after is waited as asked";
    EXPECT_LE(attentes[1], 1ms) << "an hour is not: the usual back-off instead";
}

TEST_F(ClientModeleTest, ReponseQuiNEstPasUnMessage) {
    // In order: not JSON, content that is a string, a text block without text, a tool_use without
    // id, a tool_use whose input is not an object, and a stop_reason that is a number.
    const char* corps_invalides[] = {
        "<html>Bad gateway</html>",
        R"({"type":"message","content":"Bonjour","stop_reason":"end_turn"})",
        R"({"content":[{"type":"text"}],"stop_reason":"end_turn"})",
        R"({"content":[{"type":"tool_use","name":"suivi_reparation","input":{}}],"stop_reason":"tool_use"})",
        R"({"content":[{"type":"tool_use","id":"t1","name":"suivi_reparation","input":"x"}],"stop_reason":"tool_use"})",
        R"({"content":[],"stop_reason":7})",
    };
    for (const char* c : corps_invalides) {
        // Status 200 throughout, so the error has to come from checking the body.
        faux.brut(200, c);
        EXPECT_EQ(echec(*client()), GenreErreur::api) << c;
    }
}

TEST_F(ClientModeleTest, LaCleNeFuitJamais) {
    // An error answer that echoes the key it was sent.
    faux.brut(
        401,
        std::string(
            R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key: )") +
            CLE + "\"}}");
    // Caught by hand and not through echec, because the text itself is needed: the status must
    // remain in it while the echoed key is gone.
    try {
        client()->creer_message(corps());
        FAIL();
    } catch (const ErreurApi& e) {
        std::string texte = e.what();
        EXPECT_EQ(texte.find(CLE), std::string::npos) << texte;
        EXPECT_NE(texte.find("401"), std::string::npos) << texte;
    }

    // A key that would break the header line is never sent.
    for (const char* cle : {"", "sk-a\r\nX-Injecte: 1", "sk-a b", "clé"}) {
        // An empty key, a line break that would start a second header, an inner space and a
        // non-ASCII letter. Each gives the same kind as a 401 from the service.
        auto c = client_http(cle, {.base_url = faux.url()});
        EXPECT_EQ(echec(*c), GenreErreur::authentification) << cle;
    }
    // The one request is the 401 exchange above. The four clients share that fake, so any key
    // actually sent would raise the count.
    EXPECT_EQ(faux.requetes().size(), 1u);
}

TEST(BaseUrl, AdresseDonneeSinonAdressePublique) {
    // Surrounding blanks and trailing slashes are removed, and an address with nothing left falls
    // back to the public one: " / " ends up empty, while the /proxy path survives.
    const std::pair<const char*, const char*> cas[] = {
        {"", "https://api.anthropic.com"},
        {" / ", "https://api.anthropic.com"},
        {"http://127.0.0.1:9/proxy//", "http://127.0.0.1:9/proxy"},
        {" http://127.0.0.1:9 ", "http://127.0.0.1:9"},
    };
    for (const auto& [donnee, attendue] : cas) EXPECT_EQ(adresse_api(donnee), attendue) << donnee;
}

}  // namespace
}  // namespace velk::agent
