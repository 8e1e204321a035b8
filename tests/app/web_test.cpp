// The web frame on its own: routing, the signed session cookie, flash
// messages, and a real server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/server/cookie_session.h"
#include "app/server/routeur.h"
#include "app/server/serveur.h"
#include "app/server/web.h"

using namespace velk;
using namespace velk::app;

TEST(Routeur, MethodesSegmentsEtEntiers) {
    Routeur r;
    r.ajouter({"GET"}, "/c/<tel>", "conversation", {});
    r.ajouter({"POST"}, "/c/<tel>/repondre", "repondre", {});
    r.ajouter({"POST"}, "/reponses/<int:rid>/supprimer", "reponses_supprimer", {});
    r.ajouter({"GET"}, "/static/<path:fichier>", "static", {});
    r.ajouter({"GET"}, "/", "tableau", {});
    struct Cas {
        const char* methode;
        const char* chemin;
        int statut;
        const char* endpoint;
    };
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
        EXPECT_EQ(t.route ? t.route->endpoint : "", c.endpoint) << c.chemin;
    }
    EXPECT_EQ(r.trouver("GET", "/static/css/style.css").parametres.at("fichier"), "css/style.css");
}

TEST(CookieSession, SigneExpireEtFalsifie) {
    Json donnees = {{"uid", 3}, {"jeton", "abc"}};
    auto cookie = cookie_session::signer(donnees, "secret", 1000);
    EXPECT_EQ(cookie_session::verifier(cookie, "secret", 999), donnees);
    EXPECT_FALSE(cookie_session::verifier(cookie, "secret", 1000)) << "expired";
    EXPECT_FALSE(cookie_session::verifier(cookie, "autre", 10)) << "other secret";
    auto falsifie = cookie;
    falsifie[2] = falsifie[2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(cookie_session::verifier(falsifie, "secret", 10));
    EXPECT_FALSE(cookie_session::verifier("n'importe quoi", "secret", 10));
    auto entete = cookie_session::entete_set_cookie(cookie, 1000);
    for (auto attendu :
         {"HttpOnly", "SameSite=Lax", "Path=/", "Expires=Thu, 01 Jan 1970 00:16:40 GMT"})
        EXPECT_NE(entete.find(attendu), std::string::npos) << attendu;
}

TEST(Session, FlashUneSeuleFois) {
    Session s;
    s.flash("ok", "Enregistré.");
    s.flash("alerte", "Attention.");
    auto f = flashes_pour_gabarit(s.prendre_flashes());
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1]["niveau"], "alerte");
    EXPECT_TRUE(s.prendre_flashes().empty());
}

namespace {

// A real server on a free loopback port with a few routes of its own.
struct Banc {
    Routeur routeur;
    Gabarits gabarits;
    std::atomic<long long> maintenant{1'000'000};
    std::unique_ptr<Serveur> serveur;
    std::thread fil;
    int port = 0;

    Banc() {
        routeur.ajouter({"GET"}, "/lent", "lent", [](Echange& e) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            e.texte(200, "lent");
        });
        routeur.ajouter({"GET"}, "/vite", "vite", [](Echange& e) { e.texte(200, "vite"); });
        routeur.ajouter({"GET"}, "/compter", "compter", [](Echange& e) {
            long long n = e.session().donnees().value("n", 0LL) + 1;
            e.session().definir("n", n);
            e.texte(200, std::to_string(n));
        });
        routeur.ajouter({"GET"}, "/erreur", "erreur",
                        [](Echange&) { throw ErreurHttp(400, "Numéro invalide"); });
        routeur.ajouter({"GET"}, "/panne", "panne",
                        [](Echange&) { throw std::runtime_error("base"); });
        routeur.ajouter({"GET"}, "/flux", "flux", [](Echange& e) {
            e.flux("text/plain", [](const auto& ecrire) { ecrire("a") && ecrire("b"); });
        });
        routeur.ajouter({"GET"}, "/flux-panne", "flux_panne", [](Echange& e) {
            e.flux("text/plain", [](const auto& ecrire) {
                ecrire(std::string(100'000, 'a'));
                throw std::runtime_error("base");
            });
        });
        routeur.ajouter({"POST"}, "/champs", "champs", [](Echange& e) {
            std::string recu;
            for (const char* nom : {"date", "libelle"})
                for (const auto& v : e.champs(nom)) recu += std::string(nom) + "=" + v + ";";
            e.texte(200, recu);
        });
        serveur = std::make_unique<Serveur>(routeur, gabarits, "cle",
                                            [this] { return maintenant.load(); });
        port = serveur->lier("127.0.0.1", 0);
        fil = std::thread([this] { serveur->servir(); });
    }
    ~Banc() {
        serveur->arreter();
        fil.join();
    }
    httplib::Client client() { return httplib::Client("127.0.0.1", port); }
};

std::string cookie_de(const httplib::Result& r) {
    auto v = r->get_header_value("Set-Cookie");
    return v.substr(0, v.find(';'));
}

}  // namespace

TEST(Serveur, UneRequeteLenteNeBloquePasLesAutres) {
    Banc banc;
    auto lente = std::async(std::launch::async, [&] { return banc.client().Get("/lent"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto debut = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(banc.client().Get("/vite")->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(1000));
    EXPECT_EQ(lente.get()->body, "lent");
}

// A stop asked before the accept loop runs (a test torn down at once, a
// signal during start-up) must still end servir().
TEST(Serveur, UnArretDemandeAvantLeServiceLeTermine) {
    for (int tour = 0; tour < 20; ++tour) {
        Banc banc;  // its destructor stops the server as soon as it starts
    }
    Routeur routeur;
    Gabarits gabarits;
    Serveur serveur(routeur, gabarits, "cle", [] { return 0LL; });
    serveur.lier("127.0.0.1", 0);
    serveur.arreter();
    serveur.servir();  // returns at once instead of serving forever
}

TEST(Serveur, StatutsEtSession) {
    Banc banc;
    auto c = banc.client();
    EXPECT_EQ(c.Get("/nulle-part")->status, 404);
    EXPECT_EQ(c.Post("/vite", "", "text/plain")->status, 405);
    auto erreur = c.Get("/erreur");
    EXPECT_EQ(erreur->status, 400);
    EXPECT_EQ(erreur->body, "Numéro invalide");
    EXPECT_EQ(c.Get("/panne")->status, 500);

    auto premier = c.Get("/compter");
    EXPECT_EQ(premier->body, "1");
    httplib::Headers avec = {{"Cookie", cookie_de(premier)}};
    auto second = c.Get("/compter", avec);
    EXPECT_EQ(second->body, "2");

    // The cookie is refused once its 12 hours have run out, even if replayed.
    banc.maintenant += 12 * 3600;
    EXPECT_EQ(c.Get("/compter", avec)->body, "1");
}

TEST(Serveur, ChampsRepetesGardesDansLOrdre) {
    // Identical pairs stay: the n-th label goes with the n-th date.
    Banc banc;
    auto r = banc.client().Post("/champs",
                                "date=2025-05-01&libelle=&date=2025-05-08&libelle=&date=2025-05-08&"
                                "libelle=F%C3%AAte+nationale&=x&seul",
                                "application/x-www-form-urlencoded");
    EXPECT_EQ(r->body,
              "date=2025-05-01;date=2025-05-08;date=2025-05-08;libelle=;libelle=;"
              "libelle=Fête nationale;");
}

TEST(Serveur, UnFluxQuiEchoueNeSeTermineJamaisProprement) {
    Banc banc;
    auto c = banc.client();
    c.set_default_headers({{"Accept-Encoding", "gzip, deflate"}});
    auto complet = c.Get("/flux");
    EXPECT_EQ(complet->body, "ab");
    // Sent as it is, never compressed: a large export would cost seconds of CPU.
    EXPECT_EQ(complet->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(complet->has_header("Content-Encoding"));
    auto r = c.Get("/flux-panne");
    EXPECT_FALSE(r) << "a partial answer must not look complete";
}
