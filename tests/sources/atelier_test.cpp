/*
 * Runs AtelierSource over real local HTTP and checks the request it sends, the record it returns
 * and the failure it reports. A test sets the fake workshop's reply for a phone number, calls
 * `suivi`, then inspects the requests the fake received or the lines captured from the logger.
 * Success and failure are both folded into one Json value, so a single comparison covers either
 * outcome. The last tests replace the fake with a trickling server and go through `lire_suivi`,
 * which bounds the record.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <thread>

#include "commun/http.h"
#include "commun/journal.h"
#include "fakes/faux_atelier.h"
#include "sources/source.h"

namespace velk::sources {
namespace {

using namespace std::chrono_literals;

constexpr const char* JETON = "jeton-agent-test";
// Several causes share this one sentence: a refused connection, an unusable address, a wait that
// ran out, and a 200 answer that is not a JSON object.
const Json INJOIGNABLE = {{"erreur", "VELK Atelier est injoignable pour le moment"}};

// The answer as one value to compare: the record, or a failure as
// {"erreur": its sentence}; a failure of any other kind than indisponible fails.
Json vu(const Suivi& suivi) {
    if (const Erreur* echec = suivi.echec()) {
        // This has to be EXPECT: the ASSERT macros return without a value, which does not compile
        // in a function that returns Json.
        EXPECT_EQ(echec->type(), TypeErreur::indisponible) << echec->what();
        return {{"erreur", echec->what()}};
    }
    return *suivi.fiche();
}

class Atelier : public ::testing::Test {
  protected:
    void SetUp() override {
        logger_ = journal("velk-whatsapp.sources");
        // The code under test writes to this same logger object, so the sink added here sees its
        // lines. TearDown removes the last sink in the list, so a test must not leave another one
        // behind it.
        logger_->sinks().push_back(journal_);
    }
    void TearDown() override { logger_->sinks().pop_back(); }

    std::vector<std::string> lignes() { return journal_->last_formatted(); }

    fakes::FauxAtelier atelier{JETON};
    std::shared_ptr<spdlog::logger> logger_;
    // Sixteen lines are kept and older ones are overwritten, so checks over the log see the most
    // recent lines, the newest at the back. Each test gets a new fixture and therefore an empty
    // buffer.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> journal_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

TEST_F(Atelier, RequeteEtReponseTransmisesTellesQuelles) {
    const std::string corps =
        R"({"client_connu":true,"prenom":"Awa","reparations":[{"reference":"VLK-A7K2"}],"extra":{"x":1}})";
    atelier.repondre_json("2250708123456", corps);
    AtelierSource source(atelier.url(), JETON);
    EXPECT_EQ(source.nom(), "atelier");
    // `suivi` hands the record over whole, including the unknown "extra" key; cutting it down is
    // the work of `lire_suivi`. Parsing and dumping the expected body removes differences of
    // layout.
    EXPECT_EQ(vu(source.suivi("2250708123456")).dump(), Json::parse(corps).dump());

    auto r = atelier.derniere();
    EXPECT_EQ(r.methode, "GET");
    EXPECT_EQ(r.cible, "/api/agent/suivi?telephone=2250708123456");
    EXPECT_EQ(r.entete("X-VELK-Agent-Token"), JETON);
    EXPECT_EQ(r.entete("Accept"), "application/json");
    EXPECT_EQ(r.entete("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
              "Gecko) Chrome/124.0 Safari/537.36");
    EXPECT_EQ(r.corps, "");
    // A GET may omit Content-Length or send it as 0; another value would announce a body.
    EXPECT_FALSE(r.a_entete("Content-Length") && r.entete("Content-Length") != "0");
}

TEST_F(Atelier, EncodageDeLaRequeteEtAdresseDeBase) {
    struct Cas {
        std::string base;
        std::optional<std::string> reference;
        std::string cible;
    };
    // Trailing slashes of the base are dropped, however many there are, so the path never starts
    // with a double slash. An absent and an empty reference both leave the parameter out. In the
    // last row a space becomes +, é becomes its two UTF-8 bytes %C3%A9, and ~ _ . stay as they
    // are.
    const Cas cas[] = {
        {"", std::nullopt, "/api/agent/suivi?telephone=2250708123456"},
        {"", "", "/api/agent/suivi?telephone=2250708123456"},
        {"/", "VLK-A7K2", "/api/agent/suivi?telephone=2250708123456&reference=VLK-A7K2"},
        {"///", "vlk a7k2 é&=/~_.",
         "/api/agent/suivi?telephone=2250708123456&reference=vlk+a7k2+%C3%A9%26%3D%2F~_."},
    };
    for (const auto& c : cas) {
        AtelierSource source(atelier.url() + c.base, JETON);
        EXPECT_EQ(source.base_url(), atelier.url());
        // The result is ignored because this test looks at the request alone.
        source.suivi("2250708123456", c.reference);
        auto r = atelier.derniere();
        EXPECT_EQ(r.cible, c.cible);
        if (c.reference && !c.reference->empty()) {
            // The fake's decoded value must equal the original text, which proves that the
            // encoding loses nothing.
            EXPECT_EQ(r.query.find("reference")->second, *c.reference);
        }
    }
}

TEST_F(Atelier, EchecsRendusEnEnregistrements) {
    struct Cas {
        fakes::Reponse reponse;
        Json attendu;
    };
    // A status other than 200 is named in the sentence, whatever the body. With 200, the body must
    // be a JSON object in valid UTF-8: a page, an empty body, a list, a bare string or the stray
    // byte \xff counts as unreachable. An "erreur" sent by the workshop is passed on, and a blank
    // one gets a default sentence while the rest of the record is dropped.
    const Cas cas[] = {
        {{500, R"({"detail":"boom"})"}, {{"erreur", "VELK Atelier a répondu 500"}}},
        {{404, "<html>Not found</html>", "text/html"}, {{"erreur", "VELK Atelier a répondu 404"}}},
        {{200, "<!doctype html><p>Connexion</p>", "text/html"}, INJOIGNABLE},
        {{200, ""}, INJOIGNABLE},
        {{200, R"([{"reference":"VLK-A7K2"}])"}, INJOIGNABLE},
        {{200, "\"texte\""}, INJOIGNABLE},
        {{200, "{\"prenom\":\"A\xff\"}"}, INJOIGNABLE},
        {{200, R"({"erreur":"Numéro inconnu de l'atelier"})"},
         {{"erreur", "Numéro inconnu de l'atelier"}}},
        {{200, R"({"erreur":"","prenom":"Awa"})"},
         {{"erreur", "Le suivi des réparations est indisponible pour le moment"}}},
    };
    // One source serves all the rows, so a failed call must not affect the next one.
    AtelierSource source(atelier.url(), JETON);
    for (const auto& c : cas) {
        atelier.repondre("2250708123456", c.reponse);
        EXPECT_EQ(vu(source.suivi("2250708123456")), c.attendu) << c.reponse.corps;
    }
}

TEST_F(Atelier, MauvaisJetonJournaliseSansLeJeton) {
    AtelierSource source(atelier.url(), "mauvais-jeton-secret");
    EXPECT_EQ(vu(source.suivi("2250708123456")), Json({{"erreur", "VELK Atelier a répondu 401"}}));
    auto journal = lignes();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.back().find("Atelier a répondu 401 au suivi"), std::string::npos);
    // All captured lines are searched, not just the newest, since the token could slip into an
    // earlier one.
    for (const auto& ligne : journal)
        EXPECT_EQ(ligne.find("mauvais-jeton-secret"), std::string::npos);
}

TEST_F(Atelier, AdressesInjoignables) {
    // These cover a port with no listener, text that is no URL, an empty base and a scheme other
    // than HTTP. The last base carries the token in its path, so a log line quoting the address
    // unmasked would fail the search below.
    for (const std::string& base :
         std::vector<std::string>{"http://127.0.0.1:1", "pas une adresse", "", "ftp://127.0.0.1/x",
                                  "http://127.0.0.1:1/" + std::string(JETON)}) {
        AtelierSource source(base, JETON);
        EXPECT_EQ(vu(source.suivi("2250708123456")), INJOIGNABLE) << base;
    }
    auto journal = lignes();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.back().find("Atelier injoignable : "), std::string::npos);
    for (const auto& ligne : journal) EXPECT_EQ(ligne.find(JETON), std::string::npos) << ligne;
}

TEST_F(Atelier, RedirectionSuivieEtReponseLenteCoupee) {
    atelier.repondre_json("2250708123456",
                          R"({"client_connu":true,"prenom":"Awa","reparations":[]})");
    // The path added to the base makes the fake redirect, so one call leaves two requests. The
    // second must still carry the query and the token header, or the workshop would refuse it.
    AtelierSource redirigee(atelier.url() + "/ancien", JETON);
    EXPECT_EQ(vu(redirigee.suivi("2250708123456", "VLK 1"))["prenom"], "Awa");
    auto requetes = atelier.requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_EQ(requetes[1].cible, "/api/agent/suivi?telephone=2250708123456&reference=VLK+1");
    EXPECT_EQ(requetes[1].entete("X-VELK-Agent-Token"), JETON);

    // A valid answer, too late: read only if the wait were not cut.
    atelier.repondre(
        "2250708123456",
        {200, R"({"client_connu":true,"prenom":"Awa","reparations":[]})", "application/json", 5s});
    // The wait is cut at 300 ms while the reply takes 5 s.
    AtelierSource pressee(atelier.url(), JETON, 300ms);
    EXPECT_EQ(vu(pressee.suivi("2250708123456")), INJOIGNABLE);
}

// A workshop that trickles its answer, a byte every 50 ms, never silent
// long enough for the wait on data: the call's total deadline ends it.
TEST_F(Atelier, ReponseAuCompteGouttesCoupeeALaLimiteTotale) {
    httplib::Server goutte;
    goutte.Get("/api/agent/suivi", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [n = 0](std::size_t, httplib::DataSink& sink) mutable {
                                             // With 50 ms between bytes, a 500 ms limit on silence
                                             // would never be reached. The counter ends the stream
                                             // after 199 bytes, about 10 s, and a failed write
                                             // ends it sooner once the client has gone.
                                             std::this_thread::sleep_for(50ms);
                                             return ++n < 200 && sink.write(" ", 1);
                                         });
    });
    // Binding comes first so that the port is known before the thread starts; `listen_after_bind`
    // then blocks that thread until `stop`.
    const int port = goutte.bind_to_any_port("127.0.0.1");
    std::thread fil([&] { goutte.listen_after_bind(); });
    AtelierSource source("http://127.0.0.1:" + std::to_string(port), JETON, 500ms);
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(vu(source.suivi("2250708123456")), INJOIGNABLE);
    // Three seconds leaves room for a slow machine and is still far below the 10 s of the full
    // stream.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 3s);
    // Client connections are closed before the server stops. `stop` must precede `join`, which
    // would otherwise wait forever, and a thread still joinable when destroyed would terminate the
    // program.
    http::fermer_connexions_gardees();
    goutte.stop();
    fil.join();
}

// A valid answer of megabytes reaches the agent and the console cut to
// what they use: the first repairs, their plain values, texts cut, a note.
TEST_F(Atelier, FicheVolumineuseBorneeAvantLeModele) {
    const std::string long_texte(5000, 'a');
    Json enorme = {{"client_connu", true},
                   {"prenom", long_texte},
                   {"historique", Json::array({long_texte})},
                   {"reparations", Json::array()}};
    for (int i = 0; i < 300; ++i)
        enorme["reparations"].push_back({{"reference", "VLK-" + std::to_string(i)},
                                         {"panne_declaree", long_texte},
                                         {"pieces", Json::array({long_texte})},
                                         {"devis_montant", 45000}});
    // `reparations` is the count expected in the result. In the second row the bare string "x" is
    // not a repair and is dropped, leaving 1, and no note appears because the list was not
    // shortened by the limit.
    const struct {
        const char* nom;
        Json fiche;
        std::size_t reparations;
        bool note;
    } cas[] = {
        {"3 MB, 300 repairs", enorme, MAX_REPARATIONS, true},
        {"two repairs",
         {{"client_connu", true}, {"reparations", {{{"reference", "A"}}, "x"}}},
         1,
         false},
        {"no list", {{"client_connu", false}}, 0, false},
    };
    for (const auto& c : cas) {
        atelier.repondre_json("2250708123456", c.fiche.dump());
        AtelierSource source(atelier.url(), JETON);
        const Json vu_ = vu(lire_suivi(&source, "2250708123456"));
        // Limiting the number of repairs would not be enough: ten texts of 5,000 characters
        // already make 50,000 bytes, against a bound of 16,384. The texts must be cut as well.
        EXPECT_LT(vu_.dump().size(), 16u * 1024) << c.nom;
        EXPECT_EQ(vu_.value("reparations", Json::array()).size(), c.reparations) << c.nom;
        EXPECT_EQ(vu_.contains("note"), c.note) << c.nom;
        EXPECT_FALSE(vu_.contains("historique")) << c.nom;
        if (c.note) {
            EXPECT_EQ(vu_["note"],
                      "Seules les 10 premières réparations sur 300 sont montrées : "
                      "pour les autres, l'équipe peut vérifier.");
        }
    }
    // Confirms that the input really was huge: 300 repairs with two texts of 5,000 characters make
    // 3,000,000 bytes before keys and the other fields.
    EXPECT_GT(enorme.dump().size(), 3'000'000u);
}

}  // namespace
}  // namespace velk::sources
