// An HTTP server on 127.0.0.1 and a free port, run on its own thread for the
// life of the object. Fakes of the outside services build on it.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace velk::fakes {

class ServeurLocal {
  public:
    ServeurLocal();
    ~ServeurLocal();
    ServeurLocal(const ServeurLocal&) = delete;
    ServeurLocal& operator=(const ServeurLocal&) = delete;

    // Register routes on serveur() first, then start; returns once it accepts connections.
    void demarrer();
    httplib::Server& serveur() { return serveur_; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server serveur_;
    std::thread fil_;
    int port_ = 0;
};

}  // namespace velk::fakes
