// Event streams on a real server: catching up after a given id, the bounds
// per user and in all, a stream freed as soon as its peer closes, and idle
// streams that hold no request thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "onglet_brut.h"
#include "web/flux_evenements.h"
#include "web/routeur.h"
#include "web/serveur.h"
#include "web/web.h"

using namespace velk;
using namespace velk::web;
using namespace std::chrono_literals;

namespace {

template <class Condition>
bool attendre(Condition condition, std::chrono::milliseconds delai = 10s) {
    for (auto limite = std::chrono::steady_clock::now() + delai;
         std::chrono::steady_clock::now() < limite; std::this_thread::sleep_for(2ms))
        if (condition()) return true;
    return condition();
}

std::size_t fils_du_processus() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A server whose route /flux/<uid> opens a stream of that user, resuming
// after the query's `depuis`.
struct Banc {
    web::FluxEvenements flux;
    web::Routeur routeur;
    web::Gabarits gabarits;
    std::unique_ptr<web::Serveur> serveur;
    std::thread fil;
    int port = 0;
    std::atomic<bool> sessions_valides{true};

    explicit Banc(web::FluxEvenements::Reglages reglages) : flux(reglages) {
        routeur.ajouter({"GET"}, "/flux/<int:uid>", "flux", [this](web::Echange& e) {
            auto ouverture =
                flux.ouvrir(e, std::stoll(e.parametre("uid")), e.requete_entier("depuis"),
                            [this] { return sessions_valides.load(); });
            if (ouverture == web::FluxEvenements::Ouverture::trop_pour_utilisateur)
                e.texte(429, "trop pour cet utilisateur");
            else if (ouverture == web::FluxEvenements::Ouverture::trop)
                e.texte(503, "trop");
        });
        serveur =
            std::make_unique<web::Serveur>(routeur, gabarits, "cle", [] { return 1'000'000LL; });
        port = serveur->lier("127.0.0.1", 0);
        fil = std::thread([this] { serveur->servir(); });
    }
    ~Banc() {
        serveur->arreter();
        fil.join();
    }
};

using Onglet = velk::test::OngletBrut;

web::FluxEvenements::Reglages reglages(std::size_t par_utilisateur = 16, std::size_t total = 128) {
    web::FluxEvenements::Reglages r;
    r.max_par_utilisateur = par_utilisateur;
    r.max_flux = total;
    r.evenements_gardes = 3;
    r.premier_id = 100;
    r.battement = 50ms;
    return r;
}

}  // namespace

TEST(FluxEvenements, RattrapeApresLeDernierIdVuPuisSuitEnDirect) {
    Banc banc(reglages());
    for (int i = 1; i <= 4; ++i) banc.flux.publier("message", "{\"n\":" + std::to_string(i) + "}");
    // Ids 101..104; the last three are kept.

    Onglet reprise(banc.port, "/flux/1?depuis=102");
    ASSERT_TRUE(reprise.lire_jusqu_a("id: 104"));
    EXPECT_EQ(reprise.statut(), 200);
    EXPECT_NE(reprise.recu().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(reprise.recu().find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(reprise.recu().find("id: 102"), std::string::npos) << "already seen";
    EXPECT_NE(reprise.recu().find("id: 103\nevent: message\ndata: {\"n\":3}\n\n"),
              std::string::npos);

    // Events older than those kept: the tab must read everything again.
    Onglet ancienne(banc.port, "/flux/1?depuis=100");
    ASSERT_TRUE(ancienne.lire_jusqu_a("event: resynchro"));
    EXPECT_EQ(ancienne.recu().find("event: message"), std::string::npos);
    // An id this run never gave (a later one: another run's) is no better.
    Onglet future(banc.port, "/flux/1?depuis=9999");
    ASSERT_TRUE(future.lire_jusqu_a("event: resynchro"));

    // Without an id: only what comes next, once, in order, on every stream.
    Onglet neuve(banc.port, "/flux/2");
    ASSERT_TRUE(attendre([&] { return banc.flux.nombre() == 4; }));
    banc.flux.publier("compteurs", "{\"en_attente\":1}");
    for (Onglet* o : {&reprise, &ancienne, &future, &neuve})
        ASSERT_TRUE(o->lire_jusqu_a("id: 105\nevent: compteurs")) << o->recu();
    EXPECT_EQ(neuve.recu().find("id: 104"), std::string::npos);
    EXPECT_EQ(reprise.recu().find("id: 105"), reprise.recu().rfind("id: 105"));
}

TEST(FluxEvenements, BornesParUtilisateurEtEnToutUnOngletFermeLibereSaPlace) {
    Banc banc(reglages(2, 3));
    Onglet a1(banc.port, "/flux/1"), a2(banc.port, "/flux/1");
    ASSERT_TRUE(a1.lire_jusqu_a("retry:"));
    ASSERT_TRUE(a2.lire_jusqu_a("retry:"));
    Onglet a3(banc.port, "/flux/1");
    ASSERT_TRUE(a3.lire_jusqu_a("\r\n\r\n"));
    EXPECT_EQ(a3.statut(), 429);

    Onglet b1(banc.port, "/flux/2");
    ASSERT_TRUE(b1.lire_jusqu_a("retry:"));
    Onglet c1(banc.port, "/flux/3");
    ASSERT_TRUE(c1.lire_jusqu_a("\r\n\r\n"));
    EXPECT_EQ(c1.statut(), 503);

    // A closed tab frees its place without waiting for a write to fail.
    a1.fermer();
    ASSERT_TRUE(attendre([&] { return banc.flux.nombre() == 2; }, 2s));
    Onglet a4(banc.port, "/flux/1");
    ASSERT_TRUE(a4.lire_jusqu_a("retry:"));
    EXPECT_EQ(a4.statut(), 200);
}

TEST(FluxEvenements, LesFluxInactifsNeGardentAucunFil) {
    Banc banc(reglages());
    // The server's own threads, once a first request has come and gone.
    {
        Onglet premier(banc.port, "/flux/9");
        ASSERT_TRUE(premier.lire_jusqu_a("retry:"));
    }
    ASSERT_TRUE(attendre([&] { return banc.flux.nombre() == 0; }));
    const std::size_t avant = fils_du_processus();
    std::vector<std::unique_ptr<Onglet>> onglets;
    for (int i = 0; i < 40; ++i) {
        onglets.push_back(std::make_unique<Onglet>(banc.port, "/flux/" + std::to_string(i % 8)));
        ASSERT_TRUE(onglets.back()->lire_jusqu_a("retry:"));
    }
    // The request threads end once their connection is handed over.
    EXPECT_TRUE(attendre([&] { return fils_du_processus() <= avant; }))
        << fils_du_processus() << " threads, " << avant << " before";
    banc.flux.publier("message", "{}");
    for (auto& o : onglets) EXPECT_TRUE(o->lire_jusqu_a("event: message"));
}

TEST(FluxEvenements, UneSessionFinieFermeSonFlux) {
    Banc banc(reglages());
    Onglet onglet(banc.port, "/flux/1");
    ASSERT_TRUE(onglet.lire_jusqu_a("retry:"));
    ASSERT_TRUE(onglet.lire_jusqu_a(":\n\n")) << "a quiet stream is kept alive";
    banc.sessions_valides = false;
    EXPECT_TRUE(onglet.ferme_par_le_serveur());
    EXPECT_TRUE(attendre([&] { return banc.flux.nombre() == 0; }));
}
