// Server-sent events: the event streams of the console's open tabs.
//
// A stream is an HTTP answer that never ends. Once its head is sent, the
// connection leaves the server's request threads and is kept here, with
// every other stream, by one thread: an idle stream costs a socket and a
// small buffer, never a thread. That thread writes what is published, sends
// a comment when a stream has been quiet for a while (so that a dead peer is
// found), and closes a stream as soon as its peer closes (a tab closed), its
// session ends, or it falls too far behind. A stream whose session ended gets
// the event "fin_session" first, so that its tab can say so.
//
// Events carry increasing ids, which start from the clock of the process's
// start, so that an id from an earlier run is always older than this run's.
// The last events are kept: a stream opened with the id of the last event
// its tab saw (Last-Event-ID) receives those it missed first, or, when they
// are no longer kept, an event "resynchro" that tells it to read everything
// again.
//
// Thread-safety: every public member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::web {

class Echange;

class FluxEvenements {
  public:
    // Tabs of one user, and streams of all users, open at once.
    static constexpr std::size_t MAX_PAR_UTILISATEUR = 16;
    static constexpr std::size_t MAX_FLUX = 128;
    // Events kept for catching up: a few minutes of a busy shop.
    static constexpr std::size_t EVENEMENTS_GARDES = 1024;
    // Bytes waiting for a slow peer; past them its stream is closed (it
    // reconnects and catches up).
    static constexpr std::size_t MAX_EN_ATTENTE = 1024 * 1024;

    struct Reglages {
        std::size_t max_par_utilisateur = MAX_PAR_UTILISATEUR;
        std::size_t max_flux = MAX_FLUX;
        std::size_t evenements_gardes = EVENEMENTS_GARDES;
        // A stream quiet this long gets a comment; each stream's `valide` is
        // asked again this often.
        std::chrono::milliseconds battement = std::chrono::seconds(20);
        // The first id is premier_id + 1; default: the process's start in
        // milliseconds of the Unix epoch.
        std::optional<long long> premier_id;
    };

    FluxEvenements();
    explicit FluxEvenements(Reglages reglages);
    // Closes every stream.
    ~FluxEvenements();
    FluxEvenements(const FluxEvenements&) = delete;
    FluxEvenements& operator=(const FluxEvenements&) = delete;

    // Sends one event (`donnees` on one line: JSON) to every stream and keeps
    // it for catching up. Returns its id.
    long long publier(std::string_view type, std::string_view donnees);
    // The id of the last event published (premier_id before any).
    long long dernier_id() const;

    enum class Ouverture { ouvert, trop_pour_utilisateur, trop };
    // Answers the request with a stream of user `utilisateur`, whose
    // connection is handed here once the answer's head is out. It starts
    // with the events after `depuis` (when absent, those published from now on). `valide` is asked
    // from time to time on the streams' thread; false closes the stream (a
    // session ended). Past the bounds nothing is answered: the caller does.
    Ouverture ouvrir(Echange& e, long long utilisateur, std::optional<long long> depuis,
                     std::function<bool()> valide);

    // Asks `valide` of every stream at once: a session was just ended on the
    // server (logout, password change, reset, deactivation). Without it each
    // stream is asked once per `battement`, busy or quiet.
    void reverifier();

    // Streams open now (and being handed over).
    std::size_t nombre() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velk::web
