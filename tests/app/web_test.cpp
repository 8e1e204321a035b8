// The web frame on its own: routing, the signed session cookie, flash
// messages, and a real server on loopback.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "commun/journal.h"
#include "web/compression.h"
#include "web/cookie_session.h"
#include "web/routeur.h"
#include "web/serveur.h"
#include "web/web.h"

using namespace velk;
using namespace velk::web;

// Each case gives the expected status: 200 for a match, 405 when the path exists under another
// method, 404 when no pattern fits.
TEST(Routeur, MethodesSegmentsEtEntiers) {
    web::Routeur r;
    r.ajouter({"GET"}, "/c/<tel>", "conversation", {});
    r.ajouter({"POST"}, "/c/<tel>/repondre", "repondre", {});
    // An int segment takes digits alone, so -1 and 1a below give 404 and not a failed conversion
    // in a handler.
    r.ajouter({"POST"}, "/reponses/<int:rid>/supprimer", "reponses_supprimer", {});
    // A path segment may span slashes, unlike <tel>, which stops at the next one:
    // /c/2250701/repondre is therefore not a conversation.
    r.ajouter({"GET"}, "/static/<path:fichier>", "static", {});
    r.ajouter({"GET"}, "/", "tableau", {});
    struct Cas {
        const char* methode;
        const char* chemin;
        int statut;
        const char* endpoint;
    };
    // Two cases are easy to miss: HEAD is answered by the GET route, and /c/ gives 404 because a
    // segment cannot be empty.
    for (auto c : std::vector<Cas>{{"GET", "/", 200, "tableau"},
                                   {"GET", "/c/2250701", 200, "conversation"},
                                   {"POST", "/c/2250701", 405, ""},
                                   {"GET", "/c/2250701/repondre", 405, ""},
                                   {"POST", "/reponses/12/supprimer", 200, "reponses_supprimer"},
                                   {"POST", "/reponses/-1/supprimer", 404, ""},
                                   {"POST", "/reponses/1a/supprimer", 404, ""},
                                   {"GET", "/static/css/style.css", 200, "static"},
                                   {"HEAD", "/", 200, "tableau"},
                                   {"GET", "/inconnu", 404, ""},
                                   {"GET", "/c/", 404, ""}}) {
        auto t = r.trouver(c.methode, c.chemin);
        EXPECT_EQ(t.statut, c.statut) << c.methode << " " << c.chemin;
        // A 404 or 405 carries no route, which is compared here as an empty endpoint.
        EXPECT_EQ(t.route ? t.route->endpoint : "", c.endpoint) << c.chemin;
    }
    EXPECT_EQ(r.trouver("GET", "/static/css/style.css").parametres.at("fichier"), "css/style.css");
}

TEST(CookieSession, SigneExpireEtFalsifie) {
    Json donnees = {{"uid", 3}, {"jeton", "abc"}};
    // The last argument is the expiry in seconds. The bound is exclusive: accepted at 999, refused
    // at 1000.
    auto cookie = web::cookie_session::signer(donnees, "secret", 1000);
    EXPECT_EQ(web::cookie_session::verifier(cookie, "secret", 999), donnees);
    EXPECT_FALSE(web::cookie_session::verifier(cookie, "secret", 1000)) << "expired";
    EXPECT_FALSE(web::cookie_session::verifier(cookie, "autre", 10)) << "other secret";
    auto falsifie = cookie;
    // Swaps one character for a different one whatever it was, so the altered cookie cannot equal
    // the signed one by chance.
    falsifie[2] = falsifie[2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(web::cookie_session::verifier(falsifie, "secret", 10));
    // Text that does not have the shape of a cookie must be refused without an exception.
    EXPECT_FALSE(web::cookie_session::verifier("n'importe quoi", "secret", 10));
    // 1000 seconds after the epoch is 16 minutes 40 seconds, hence 00:16:40 in the Expires
    // attribute.
    auto entete = web::cookie_session::entete_set_cookie(cookie, 1000);
    for (auto attendu :
         {"HttpOnly", "SameSite=Lax", "Path=/", "Expires=Thu, 01 Jan 1970 00:16:40 GMT"})
        EXPECT_NE(entete.find(attendu), std::string::npos) << attendu;
}

TEST(Session, FlashUneSeuleFois) {
    web::Session s;
    s.flash("ok", "Enregistré.");
    s.flash("alerte", "Attention.");
    // Taking the messages empties the session, which is why the second call below finds none. They
    // come out in the order they were added.
    auto f = web::flashes_pour_gabarit(s.prendre_flashes());
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1]["niveau"], "alerte");
    EXPECT_TRUE(s.prendre_flashes().empty());
}

namespace {

// A real server on a free loopback port with a few routes of its own.
struct Banc {
    web::Routeur routeur;
    web::Gabarits gabarits;
    // The server's clock, in seconds. It is atomic because the request threads read it while a
    // test moves it forward.
    std::atomic<long long> maintenant{1'000'000};
    std::unique_ptr<web::Serveur> serveur;
    std::thread fil;
    int port = 0;

    // Requests to /attente wait for it.
    std::promise<void> liberation;
    // Shared, since several requests wait on it at once. It is initialised from liberation and
    // must stay declared after it.
    std::shared_future<void> liberee = liberation.get_future().share();
    // Counts the requests that have reached the handler. Tests wait on it before they assume that
    // a thread is held.
    std::atomic<int> en_attente{0};

    explicit Banc(std::size_t max_fils = web::Serveur::MAX_FILS_REQUETES) {
        routeur.ajouter({"GET"}, "/attente", "attente", [this](web::Echange& e) {
            ++en_attente;
            liberee.wait();
            e.texte(200, "libéré");
        });
        routeur.ajouter({"GET"}, "/vite", "vite", [](web::Echange& e) { e.texte(200, "vite"); });
        // The count lives in the session cookie alone: a request without a valid cookie starts
        // again from 0 and answers 1.
        routeur.ajouter({"GET"}, "/compter", "compter", [](web::Echange& e) {
            long long n = e.session().donnees().value("n", 0LL) + 1;
            e.session().definir("n", n);
            e.texte(200, std::to_string(n));
        });
        routeur.ajouter({"GET"}, "/erreur", "erreur", [](web::Echange&) {
            throw Erreur(TypeErreur::invalide, "Numéro invalide");
        });
        // The number in the path becomes the error type, so one route can raise each of them.
        routeur.ajouter({"GET"}, "/erreur/<int:type>", "erreur_type", [](web::Echange& e) {
            throw Erreur(static_cast<TypeErreur>(std::stoi(e.parametre("type"))), "Texte");
        });
        // An exception that is not an Erreur, to check the fallback to 500.
        routeur.ajouter({"GET"}, "/panne", "panne",
                        [](web::Echange&) { throw std::runtime_error("base"); });
        // Stops just past 20,000 bytes of repetitive text, large enough to be coded and easy to
        // shrink.
        routeur.ajouter({"GET"}, "/grand", "grand", [](web::Echange& e) {
            std::string corps;
            for (int i = 0; corps.size() < 20'000; ++i)
                corps += R"({"id":)" + std::to_string(i) + R"(,"texte":"écran cassé"},)";
            e.texte(200, corps, "application/json");
        });
        // The && skips the second write when the first one reports failure.
        routeur.ajouter({"GET"}, "/flux", "flux", [](web::Echange& e) {
            e.flux("text/plain", [](const auto& ecrire) { ecrire("a") && ecrire("b"); });
        });
        // Fails after 100,000 bytes have been handed over, so the error falls in the middle of the
        // body.
        routeur.ajouter({"GET"}, "/flux-panne", "flux_panne", [](web::Echange& e) {
            e.flux("text/plain", [](const auto& ecrire) {
                ecrire(std::string(100'000, 'a'));
                throw std::runtime_error("base");
            });
        });
        // Reads the fields name by name, so the answer lists all the dates and then all the
        // labels, whatever their order in the body.
        routeur.ajouter({"POST"}, "/champs", "champs", [](web::Echange& e) {
            std::string recu;
            for (const char* nom : {"date", "libelle"})
                for (const auto& v : e.champs(nom)) recu += std::string(nom) + "=" + v + ";";
            e.texte(200, recu);
        });
        serveur = std::make_unique<web::Serveur>(
            routeur, gabarits, "cle", [this] { return maintenant.load(); }, max_fils);
        // Port 0 lets the system choose a free one. Binding comes before the thread starts, so the
        // port is known when the constructor returns.
        port = serveur->lier("127.0.0.1", 0);
        // servir() blocks until the server is stopped, so it needs a thread of its own.
        fil = std::thread([this] { serveur->servir(); });
    }
    // The order matters: held requests are released first, then the server is stopped, then the
    // thread is joined. Destroying a thread that is still joinable would end the program. A second
    // set_value() throws, which is expected when the test has already released the requests.
    ~Banc() {
        try {
            liberation.set_value();  // a test that failed before freeing them
        } catch (const std::future_error&) {
        }
        serveur->arreter();
        fil.join();
    }
    // Each call opens a client of its own, so parallel requests do not share a connection.
    httplib::Client client() { return httplib::Client("127.0.0.1", port); }
};

// Keeps the name=value pair before the first semicolon, which is what a Cookie header sends back.
std::string cookie_de(const httplib::Result& r) {
    auto v = r->get_header_value("Set-Cookie");
    return v.substr(0, v.find(';'));
}

}  // namespace

TEST(Serveur, UneRequeteLenteNeBloquePasLesAutres) {
    Banc banc;
    // Runs on another thread because the call does not return until liberation is set.
    auto lente = std::async(std::launch::async, [&] { return banc.client().Get("/attente"); });
    for (auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         banc.en_attente < 1 && std::chrono::steady_clock::now() < limite;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(banc.en_attente, 1);
    // Served while the first is held; a server that waited for it would time out.
    for (int i = 0; i < 5; ++i) {
        auto r = banc.client().Get("/vite");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    // A wait of zero seconds just asks whether the answer has arrived; timeout means that the
    // first request is still held.
    EXPECT_EQ(lente.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    banc.liberation.set_value();
    EXPECT_EQ(lente.get()->body, "libéré");
}

TEST(Serveur, AuDelaDeLaBorneUne503SansFilDePlus) {
    // Two threads at most, both taken by the requests below.
    Banc banc(2);
    auto premiere = std::async(std::launch::async, [&] { return banc.client().Get("/attente"); });
    auto seconde = std::async(std::launch::async, [&] { return banc.client().Get("/attente"); });
    for (auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         banc.en_attente < 2 && std::chrono::steady_clock::now() < limite;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(banc.en_attente, 2);

    // /vite itself answers at once, so a 503 here can come from the bound alone. The refusal is an
    // answer, not a dropped connection.
    auto refusee = banc.client().Get("/vite");
    ASSERT_TRUE(refusee);
    EXPECT_EQ(refusee->status, 503);
    EXPECT_EQ(refusee->body, "Serveur occupé : réessayez dans un instant.");
    banc.liberation.set_value();
    EXPECT_EQ(premiere.get()->status, 200);
    EXPECT_EQ(seconde.get()->status, 200);
    // Once the two connections have closed, their threads serve again.
    int statut = 0;
    // A thread becomes free a moment after its answer is read, so the request is repeated for up
    // to ten seconds.
    for (auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         statut != 200 && std::chrono::steady_clock::now() < limite;)
        statut = banc.client().Get("/vite")->status;
    EXPECT_EQ(statut, 200);
}

// A stop asked before the accept loop runs (a test torn down at once, a
// signal during start-up) must still end servir().
TEST(Serveur, UnArretDemandeAvantLeServiceLeTermine) {
    // The race between start and stop falls differently from run to run, so it is tried 20 times.
    for (int tour = 0; tour < 20; ++tour) {
        Banc banc;  // its destructor stops the server as soon as it starts
    }
    web::Routeur routeur;
    web::Gabarits gabarits;
    web::Serveur serveur(routeur, gabarits, "cle", [] { return 0LL; });
    serveur.lier("127.0.0.1", 0);
    // The same case without a race: on a single thread, the stop surely comes before servir().
    serveur.arreter();
    serveur.servir();  // returns at once instead of serving forever
}

TEST(Serveur, StatutsEtSession) {
    Banc banc;
    auto c = banc.client();
    EXPECT_EQ(c.Get("/nulle-part")->status, 404);
    // /vite is declared for GET, so another method gives 405 and not 404.
    EXPECT_EQ(c.Post("/vite", "", "text/plain")->status, 405);
    auto erreur = c.Get("/erreur");
    EXPECT_EQ(erreur->status, 400);
    EXPECT_EQ(erreur->body, "Numéro invalide");
    EXPECT_EQ(c.Get("/panne")->status, 500);

    auto premier = c.Get("/compter");
    EXPECT_EQ(premier->body, "1");
    // The client keeps no cookies, so the test sends the session back by hand.
    httplib::Headers avec = {{"Cookie", cookie_de(premier)}};
    auto second = c.Get("/compter", avec);
    EXPECT_EQ(second->body, "2");

    // The cookie is refused once its 12 hours have run out, even if replayed.
    banc.maintenant += 12 * 3600;
    // The replayed cookie holds n = 1 and would give 2 if it were accepted. It was signed at
    // 1,000,000 and the clock now reads 1,043,200, so the answer comes from a new session.
    EXPECT_EQ(c.Get("/compter", avec)->body, "1");
}

// One mapping at the edge; only what the team must look into is logged as an error.
TEST(Serveur, ChaqueTypeDErreurSonStatutEtSonNiveau) {
    struct Cas {
        TypeErreur type;
        int statut;
        const char* corps;
        bool erreur_journalisee;
    };
    // An internal error is the one type whose own text is replaced by a general sentence. The
    // other five show theirs to the user.
    const Cas cas[] = {
        {TypeErreur::invalide, 400, "Texte", false},
        {TypeErreur::refus, 403, "Texte", false},
        {TypeErreur::introuvable, 404, "Texte", false},
        {TypeErreur::indisponible, 503, "Texte", true},
        {TypeErreur::delai, 504, "Texte", true},
        {TypeErreur::interne, 500, "Erreur interne du serveur", true},
    };
    // Keeps the last 16 log lines in memory, where the test can read them.
    auto journal_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // Level first, then the message, so that a line can be tested by its prefix.
    journal_->set_pattern("%l|%v");
    auto logger = journal("velk-whatsapp");
    logger->sinks().push_back(journal_);
    Banc banc;
    auto c = banc.client();
    for (const auto& cas_ : cas) {
        const std::string chemin = "/erreur/" + std::to_string(static_cast<int>(cas_.type));
        auto r = c.Get(chemin);
        ASSERT_TRUE(r) << chemin;
        EXPECT_EQ(r->status, cas_.statut) << chemin;
        EXPECT_EQ(r->body, cas_.corps) << chemin;
        bool en_erreur = false;
        // The space after the path stops /erreur/1 from matching a line about /erreur/10. One
        // matching line among those kept is enough.
        for (const auto& ligne : journal_->last_formatted())
            en_erreur |= ligne.starts_with("error|") && ligne.find(chemin + " ") != ligne.npos;
        EXPECT_EQ(en_erreur, cas_.erreur_journalisee) << chemin;
    }
    // The logger outlives this test, so the sink added last is taken off again.
    logger->sinks().pop_back();
}

TEST(Serveur, ChampsRepetesGardesDansLOrdre) {
    // Identical pairs stay: the n-th label goes with the n-th date.
    Banc banc;
    auto r = banc.client().Post("/champs",
                                "date=2025-05-01&libelle=&date=2025-05-08&libelle=&date=2025-05-08&"
                                "libelle=F%C3%AAte+nationale&=x&seul",
                                "application/x-www-form-urlencoded");
    // Three dates and three labels, with the empty labels kept: the third label goes with the
    // third date although the second date is the same. In it, + becomes a space and %C3%AA becomes
    // ê. The nameless and valueless fields at the end must not disturb the others.
    EXPECT_EQ(r->body,
              "date=2025-05-01;date=2025-05-08;date=2025-05-08;libelle=;libelle=;"
              "libelle=Fête nationale;");
}

TEST(Compression, CodageSelonAcceptEncoding) {
    // The highest q wins and q=0 excludes a coding: with br at 0.5 and gzip at 0.8, gzip is
    // chosen. At equal weight br is preferred. Names ignore case, x-gzip counts as gzip, and the
    // token for Brotli is br, so "brotli" selects nothing.
    const std::pair<const char*, web::Codage> cas[] = {
        {"", web::Codage::aucun},
        {"identity", web::Codage::aucun},
        {"gzip, deflate", web::Codage::gzip},
        {"gzip, deflate, br, zstd", web::Codage::br},  // a browser's
        {"GZIP", web::Codage::gzip},
        {"br;q=0, gzip", web::Codage::gzip},
        {"br;q=0.5, gzip;q=0.8", web::Codage::gzip},
        {"gzip;q=0", web::Codage::aucun},
        {"*", web::Codage::br},
        {"*;q=0, gzip", web::Codage::gzip},
        {"deflate, x-gzip", web::Codage::gzip},
        {"brotli", web::Codage::aucun},
    };
    for (const auto& [entete, attendu] : cas)
        EXPECT_EQ(web::codage_accepte(entete), attendu) << entete;
}

std::string decoder(const std::string& code, const std::string& codage) {
    // One mebibyte of room, far more than the page under test, so that a single call decodes it
    // all.
    std::string sortie(1 << 20, '\0');
    if (codage == "br") {
        // Goes in as the room available and comes out as the number of bytes decoded.
        std::size_t n = sortie.size();
        EXPECT_EQ(
            BrotliDecoderDecompress(code.size(), reinterpret_cast<const uint8_t*>(code.data()), &n,
                                    reinterpret_cast<uint8_t*>(sortie.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
        sortie.resize(n);
        return sortie;
    }
    z_stream z{};
    // 31 is 15 window bits plus 16, which makes zlib expect a gzip header and trailer.
    inflateInit2(&z, 31);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(code.data()));
    z.avail_in = static_cast<uInt>(code.size());
    z.next_out = reinterpret_cast<Bytef*>(sortie.data());
    z.avail_out = static_cast<uInt>(sortie.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    sortie.resize(z.total_out);
    inflateEnd(&z);
    return sortie;
}

TEST(Serveur, PagesCodeesPourLeNavigateur) {
    Banc banc;
    auto c = banc.client();
    c.set_decompress(false);  // the coded bytes themselves
    const std::string clair = c.Get("/grand")->body;
    // Guards the ratio below: a small page would not be coded at all.
    ASSERT_GT(clair.size(), 20'000u);
    for (const char* codage : {"br", "gzip"}) {
        auto r = c.Get("/grand", {{"Accept-Encoding", std::string(codage) + ", deflate"}});
        ASSERT_EQ(r->get_header_value("Content-Encoding"), codage);
        // Tells caches to keep the coded and plain forms of a page apart.
        EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
        EXPECT_LT(r->body.size(), clair.size() / 4) << codage;
        EXPECT_EQ(decoder(r->body, codage), clair) << codage;
    }
    // A short answer is not worth coding.
    auto court = c.Get("/vite", {{"Accept-Encoding", "br"}});
    EXPECT_EQ(court->body, "vite");
    EXPECT_FALSE(court->has_header("Content-Encoding"));
}

TEST(Serveur, UnFluxQuiEchoueNeSeTermineJamaisProprement) {
    Banc banc;
    auto c = banc.client();
    // The client offers three codings, so a missing Content-Encoding is the server's own choice.
    c.set_default_headers({{"Accept-Encoding", "gzip, deflate, br"}});
    auto complet = c.Get("/flux");
    EXPECT_EQ(complet->body, "ab");
    // Sent as it is, never compressed: a large export would cost seconds of CPU.
    EXPECT_EQ(complet->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(complet->has_header("Content-Encoding"));
    // A chunked body that ends without its final chunk makes the client report a failure in place
    // of a response.
    auto r = c.Get("/flux-panne");
    EXPECT_FALSE(r) << "a partial answer must not look complete";
}
