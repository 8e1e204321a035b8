// The listener of the webhook alone: the one port that a proxy or a tunnel
// exposes to the Internet. It runs the frame's server on a route table of
// its own (Meta's calls and a reachability answer, never a session), so a
// request through it cannot reach a console page.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "pages/contexte.h"

namespace velk::web {
class Routeur;
class Gabarits;
class Serveur;
}  // namespace velk::web

namespace velk::app {

class EcouteWebhook {
  public:
    explicit EcouteWebhook(pages::Contexte& ctx);
    ~EcouteWebhook();
    EcouteWebhook(const EcouteWebhook&) = delete;
    EcouteWebhook& operator=(const EcouteWebhook&) = delete;

    // Binds (port 0: a free one) and returns the port; throws with the system's error.
    int lier(const std::string& hote, int port);
    // Serves on a thread of its own until arreter().
    void demarrer();
    // Stops serving, from any thread.
    void arreter();
    // Once stopped: waits for its thread, whose requests have then ended.
    void attendre();

  private:
    std::unique_ptr<web::Routeur> routeur_;
    std::unique_ptr<web::Gabarits> gabarits_;
    std::unique_ptr<web::Serveur> serveur_;
    std::thread fil_;
    std::atomic<bool> arrete_{false};
};

}  // namespace velk::app
