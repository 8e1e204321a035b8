// The HTTP server of the console: every connection on a thread of its own, the
// session cookie read before and written after each request, one place that
// turns handler errors into statuses, and the route table for dispatch.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "web/routeur.h"
#include "web/web.h"

namespace velk::web {

class Serveur {
  public:
    // Connections served at once, one thread each; past it, or past what
    // one address may take (web/admission.h), 503. A notification waits for
    // its commit on its thread: enough for Meta's bursts and a shop's
    // browsers, few enough to keep memory bounded.
    static constexpr std::size_t MAX_FILS_REQUETES = 256;
    // Connections waiting to be accepted.
    static constexpr int BACKLOG = 1024;

    // Runs before every route that has a session; it may answer the request itself.
    using Avant = std::function<void(Echange&)>;

    Serveur(const Routeur& routeur, const Gabarits& gabarits, std::string cle_session,
            std::function<long long()> horloge_unix, std::size_t max_fils = MAX_FILS_REQUETES);
    ~Serveur();
    Serveur(const Serveur&) = delete;
    Serveur& operator=(const Serveur&) = delete;

    void definir_avant(Avant avant);
    // A name the console is also served under: a proxy's public name. The
    // listening address, the machine's name and the loopback names need none.
    void accepter_nom(const std::string& nom);

    // Binds the address; returns the port (a free one when port is 0). Throws with the system's
    // error.
    int lier(const std::string& hote, int port);
    // Serves until arreter(); returns when every request thread has ended.
    void servir();
    void arreter();
    // Serves one connection already open (one end of a socket pair, in the
    // fuzz tests) on the calling thread, then closes it.
    void servir_connexion(int socket);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velk::web
