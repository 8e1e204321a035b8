// The HTTP library's server with the bounds it lacks. The library reads any
// number of header lines into memory and refuses url-encoded bodies over
// 8 KiB; here each request's line and headers are bounded in count and size
// (431 past them, before anything is stored), every body is read by the
// frame up to one bound whatever its type and framing (413 past it), and
// every answer carries the security headers.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "web/web.h"

namespace velk::app {

inline constexpr std::size_t MAX_LIGNES_ENTETE = 100;        // header lines of one request
inline constexpr std::size_t MAX_OCTETS_ENTETE = 32 * 1024;  // request line and headers
inline constexpr std::size_t MAX_CORPS = 16 * 1024 * 1024;   // any body, forms included
inline constexpr std::size_t MAX_PARTIES = 1024;             // parts of a multipart form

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

    ServeurHttp();

    // Every request of every method and path goes to `traiter`, its body read.
    void definir_traitement(Traiter traiter);

    // Serves one connection already open (one end of a socket pair, for the
    // fuzz tests) on the calling thread, without listening, then closes it.
    void servir_connexion(socket_t sock);

  private:
    bool process_and_close_socket(socket_t sock) override;
    bool servir(socket_t sock, bool en_ecoute);

    Traiter traiter_;
};

}  // namespace velk::app
