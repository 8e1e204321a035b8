#include "fakes/serveur_local.h"

#include <chrono>
#include <stdexcept>

#include "commun/http.h"

namespace velk::fakes {

ServeurLocal::ServeurLocal() {
    serveur_.set_tcp_nodelay(true);
}

void ServeurLocal::demarrer() {
    port_ = serveur_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("faux serveur : aucun port libre");
    fil_ = std::thread([this] { serveur_.listen_after_bind(); });
    // The socket is bound and listening already, so connections queue up;
    // waiting for the accept loop only makes stop() safe to call at once.
    for (int i = 0; i < 5000 && !serveur_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServeurLocal::~ServeurLocal() {
    // Its threads would otherwise wait for the client's kept connections to time out.
    http::fermer_connexions_gardees();
    serveur_.stop();
    if (fil_.joinable()) fil_.join();
}

}  // namespace velk::fakes
