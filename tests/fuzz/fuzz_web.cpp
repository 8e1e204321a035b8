// The web frame on raw bytes: one connection's worth of requests through the
// real server (request line and headers with their bounds, bodies of every
// type, url-encoded and multipart forms, the session cookie) to a few routes
// that read whatever a handler can read. And the session cookie's own
// reading, on a correctly signed cookie holding any bytes.
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commun/crypto.h"
#include "commun/json_borne.h"
#include "web/cookie_session.h"
#include "web/routeur.h"
#include "web/serveur.h"
#include "web/web.h"

using namespace velk;
using namespace velk::web;

namespace {

constexpr const char* CLE = "cle-de-session-du-banc";
constexpr long long MAINTENANT = 1'800'000'000;

struct Banc {
    web::Routeur routeur;
    web::Gabarits gabarits;
    std::unique_ptr<web::Serveur> serveur;

    Banc() {
        routeur.ajouter({"GET", "POST"}, "/f/<x>", "formulaire", [](web::Echange& e) {
            std::string lu = e.champ("a") + e.champ("jeton") + e.requete("q") + e.entete("Cookie") +
                             e.parametre("x") + e.corps() + e.chaine_requete() + e.adresse_client();
            (void)e.a_champ("b");
            (void)e.champ_entier("n");
            (void)e.requete_entier("n");
            e.session().definir("lu", lu.size());
            e.session().flash("ok", e.champ("a"));
            e.json({{"lu", lu}});
        });
        routeur.ajouter({"POST", "PUT"}, "/json", "json", [](web::Echange& e) {
            Json v = lire_json(e.corps(), TAILLE_MAX_JSON);
            e.json(v.is_discarded() ? Json(nullptr) : v);
        });
        routeur.ajouter({"GET"}, "/static/<path:f>", "static",
                        [](web::Echange& e) { e.texte(200, e.parametre("f")); });
        routeur.ajouter({"GET", "POST"}, "/e/<int:n>", "erreur", [](web::Echange& e) {
            throw Erreur(static_cast<TypeErreur>(e.parametre("n").size() % 6), "refus");
        });
        routeur
            .ajouter({"POST"}, "/webhook", "webhook",
                     [](web::Echange& e) { e.texte(200, e.corps().substr(0, 16)); })
            .sans_session = true;
        serveur = std::make_unique<web::Serveur>(routeur, gabarits, CLE, [] { return MAINTENANT; });
    }
};

std::string base64(std::string_view octets) {
    std::string sortie(
        sodium_base64_ENCODED_LEN(octets.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(sortie.data(), sortie.size(),
                      reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sortie.resize(sortie.find('\0'));
    return sortie;
}

// Sends the bytes as one client would, then reads every answer until the
// server closes the connection.
void client(int fd, std::string_view octets) {
    while (!octets.empty()) {
        ssize_t n = ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    char tampon[16384];
    while (::recv(fd, tampon, sizeof tampon, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static Banc banc;
    const std::string_view octets(reinterpret_cast<const char*>(donnees), taille);

    const std::string corps = base64(octets);
    const std::string cookie = corps + "." + crypto::hmac_sha256_hex(CLE, corps);
    if (auto session = web::cookie_session::verifier(cookie, CLE, MAINTENANT)) texte_json(*session);

    // Larger inputs would fill the socket buffer before the server reads.
    if (taille > 100'000) return 0;
    int paire[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, paire) != 0) std::abort();
    std::thread c(client, paire[1], octets);
    banc.serveur->servir_connexion(paire[0]);
    c.join();
    return 0;
}
