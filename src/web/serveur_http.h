// The HTTP library's server with the bounds it lacks. The library reads any
// number of header lines into memory, waits on them without end and refuses
// url-encoded bodies over 8 KiB; here each request's line and headers are
// bounded in count and size (431 past them, before anything is stored) and
// must arrive within DELAI_ENTETES, every body is read by the frame up to
// its route's bound whatever its type and framing (413 past it), each read
// waits at most the read time-out, and every answer carries the security
// headers. Connections are accepted here, not by the library: each one
// admitted (web/admission.h) gets a thread of its own, the others a 503 at
// once, without a thread or a read.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "web/admission.h"
#include "web/web.h"

namespace velk::web {

inline constexpr std::size_t MAX_LIGNES_ENTETE = 100;        // header lines of one request
inline constexpr std::size_t MAX_OCTETS_ENTETE = 32 * 1024;  // request line and headers
inline constexpr std::size_t MAX_CORPS = 16 * 1024 * 1024;   // any body, forms included
inline constexpr std::size_t MAX_PARTIES = 1024;             // parts of a multipart form
inline constexpr std::chrono::seconds DELAI_ENTETES{5};      // request line and headers, whole
// A body at least this big is followed by giving freed memory back to the system.
inline constexpr std::size_t CORPS_VOLUMINEUX = 1024 * 1024;

// Hands the connection of the request being answered on this thread to
// `repreneur` once the answer's head is written, instead of reading further
// requests on it: the socket is then the repreneur's to close. Only an
// answer of status 200 without a body is handed over; a repreneur not called
// (another status, the head not written) is simply destroyed.
using Repreneur = std::function<void(std::uintptr_t socket)>;
void ceder_connexion(Repreneur repreneur);

class ServeurHttp : public httplib::Server {
  public:
    using Traiter =
        std::function<void(const httplib::Request&, httplib::Response&, const CorpsRecu&)>;
    // The bound of a request's body, from its method and path; 0 for MAX_CORPS.
    using BorneCorps = std::function<std::size_t(const httplib::Request&)>;

    // `places`: connections served at once (Admission).
    explicit ServeurHttp(std::size_t places);

    // Every request of every method and path goes to `traiter`, its body read
    // within `borne`.
    void definir_traitement(Traiter traiter, BorneCorps borne);

    // Accepts connections on the bound socket until arreter(), then returns
    // once every connection served has ended.
    void ecouter();
    // Closes the listening socket: ecouter() ends, or returns at once when
    // called later.
    void arreter();

    // Serves one connection already open (one end of a socket pair, for the
    // fuzz tests) on the calling thread, without listening, then closes it.
    void servir_connexion(socket_t sock);

  private:
    bool servir(socket_t sock, bool en_ecoute);
    void lancer(socket_t sock, const std::string& adresse);
    void lire_et_traiter(const httplib::Request& req, httplib::Response& rep,
                         const httplib::ContentReader& lecteur, std::size_t maximum,
                         CorpsRecu& corps);

    Traiter traiter_;
    BorneCorps borne_;
    Admission admission_;
};

}  // namespace velk::web
