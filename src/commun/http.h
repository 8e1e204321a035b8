// Outbound HTTP(S) client shared by the Graph API, workshop and model clients.
// Built on libcurl: certificate checks against the system store, redirects,
// proxies from the environment, and time-outs on connecting, on each wait for
// data and on the whole call: a server that trickles its answer a byte at a
// time holds a call no longer than its total deadline. Header values are never logged nor copied
// into error texts, since they carry tokens and keys.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.h"

namespace velk::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds DELAI_TOTAL_DEFAUT{60'000};

struct Requete {
    std::string methode = "GET";
    std::string url;
    Entetes entetes;
    std::string corps;
    std::chrono::milliseconds delai_connexion{10'000};
    // Longest wait for the next bytes once connected, checked about once a second.
    std::chrono::milliseconds delai_lecture{30'000};
    // The whole call, redirects and answer included. Never unbounded: 0 or
    // less reads as DELAI_TOTAL_DEFAUT.
    std::chrono::milliseconds delai_total{DELAI_TOTAL_DEFAUT};
    bool suivre_redirections = true;
    // Longest answer body read; a longer one ends the transfer (ReponseTropLongue).
    std::size_t taille_max = 16 * 1024 * 1024;
    // A PEM file of the certificate authorities to trust instead of the
    // system's (a proxy with a private authority); empty: the system's.
    std::string autorites;
};

struct Reponse {
    long statut = 0;
    std::string raison;  // reason phrase of the status line, e.g. "Bad Gateway"
    Entetes entetes;
    std::string corps;

    // Value of a header, name compared without case; empty when absent.
    std::string entete(std::string_view nom) const;
    bool reussie() const { return statut >= 200 && statut < 300; }
};

// An answer past Requete::taille_max: asking again would not help. Kind interne.
class ReponseTropLongue : public Erreur {
  public:
    using Erreur::Erreur;
};

// Sends the request and returns whatever answer came, whatever its status.
// When no answer came back at all it throws velk::Erreur: delai when a wait
// ran out, indisponible when the server could not be reached or cut the
// connection, invalide for a request that cannot be sent (an address that is
// not http or https, a header name or value holding a line break, the value
// not quoted), interne for anything else (a certificate refused, an answer
// over taille_max, thrown as ReponseTropLongue). Redirects are followed. Without a Content-Type
// header none is sent. Connections are kept open for the next requests to the same server. Safe
// from any thread. libcurl is loaded by the first call; when it cannot be, that call throws Erreur
// interne saying so.
Reponse envoyer(const Requete& requete);

// Closes the connections kept open for later requests. A process about to
// stop a server it talked to (a stand-in service at the end of a test) calls
// it first, so that the server does not wait for them to time out.
void fermer_connexions_gardees();

// application/x-www-form-urlencoded: letters, digits and "_.-~" kept, a space
// as "+", every other byte of the UTF-8 text percent-encoded.
std::string encoder_formulaire(const Entetes& champs);

// Percent-encodes one URL component.
std::string encoder_composant(std::string_view texte);

}  // namespace velk::http
