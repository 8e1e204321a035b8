#include "fakes/serveur_local.h"

#include <stdexcept>

namespace velk::fakes {

ServeurLocal::ServeurLocal() { serveur_.set_tcp_nodelay(true); }

void ServeurLocal::demarrer() {
    port_ = serveur_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("faux serveur : aucun port libre");
    fil_ = std::thread([this] { serveur_.listen_after_bind(); });
    serveur_.wait_until_ready();
}

ServeurLocal::~ServeurLocal() {
    serveur_.stop();
    if (fil_.joinable()) fil_.join();
}

}  // namespace velk::fakes
