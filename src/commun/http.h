// Outbound HTTP(S) client shared by the Graph API, workshop and model clients.
// Built on libcurl: certificate checks against the system store, redirects,
// proxies from the environment, and a time-out on connecting and on each wait
// for data. Header values are never logged nor copied into error texts, since
// they carry tokens and keys.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::http {

using Entetes = std::vector<std::pair<std::string, std::string>>;

struct Requete {
    std::string methode = "GET";
    std::string url;
    Entetes entetes;
    std::string corps;
    std::chrono::milliseconds delai_connexion{10'000};
    // Longest wait for the next bytes once connected, checked about once a second.
    std::chrono::milliseconds delai_lecture{30'000};
    std::chrono::milliseconds delai_total{0};  // 0: no overall limit
    bool suivre_redirections = true;
    // Longest answer body read; a longer one ends the transfer (ErreurReseau
    // of genre trop_long).
    std::size_t taille_max = 16 * 1024 * 1024;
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

// No HTTP answer came back at all.
class ErreurReseau : public std::runtime_error {
  public:
    // trop_long: the answer passed Requete::taille_max; asking again would not help.
    enum class Genre { connexion, delai, trop_long, autre };
    ErreurReseau(Genre genre, const std::string& message)
        : std::runtime_error(message), genre_(genre) {}
    Genre genre() const { return genre_; }

  private:
    Genre genre_;
};

// Sends the request and returns whatever answer came, whatever its status.
// Only http and https are spoken, redirects included. A header name or value
// holding a line break is refused (ErreurReseau, value not quoted). Without a
// Content-Type header none is sent. Connections are kept open for the next
// requests to the same server. Safe from any thread. libcurl is loaded by
// the first call; when it cannot be, that call throws ErreurReseau saying so.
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
