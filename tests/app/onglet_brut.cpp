/*
 * Sends one hand-written GET over a loopback TCP socket and gathers whatever comes back, head and
 * body alike, in one growing buffer. Both waiting methods turn their delay into a fixed deadline
 * and loop over lire_avant, the single place that receives bytes and notes the end of the stream.
 */
#include "onglet_brut.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::test {

OngletBrut::OngletBrut(int port, const std::string& chemin, const std::string& cookie,
                       const std::string& entetes) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string requete = "GET " + chemin + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) requete += "Cookie: " + cookie + "\r\n";
    requete += entetes + "\r\n";
    ::send(sock_, requete.data(), requete.size(), MSG_NOSIGNAL);
}

OngletBrut::~OngletBrut() {
    fermer();
}

void OngletBrut::fermer() {
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
}

bool OngletBrut::lire_avant(std::chrono::steady_clock::time_point limite) {
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
        limite - std::chrono::steady_clock::now());
    pollfd p{sock_, POLLIN, 0};
    if (fini_ || reste.count() <= 0 || ::poll(&p, 1, static_cast<int>(reste.count())) <= 0)
        return false;
    char tampon[4096];
    ssize_t n = ::recv(sock_, tampon, sizeof tampon, 0);
    // Zero means the server closed in good order, a negative value an error; both end the stream
    // for good, whereas a timeout above leaves fini_ false.
    if (n <= 0) {
        fini_ = true;
        return false;
    }
    recu_.append(tampon, static_cast<std::size_t>(n));
    return true;
}

bool OngletBrut::lire_jusqu_a(const std::string& motif, std::chrono::milliseconds delai,
                              std::size_t depuis) {
    const auto limite = std::chrono::steady_clock::now() + delai;
    // Searches the whole buffer again after each read, so a motif split across two reads is still
    // found.
    while (recu_.find(motif, depuis) == std::string::npos)
        if (!lire_avant(limite)) return false;
    return true;
}

bool OngletBrut::ferme_par_le_serveur(std::chrono::milliseconds delai) {
    const auto limite = std::chrono::steady_clock::now() + delai;
    while (!fini_ && std::chrono::steady_clock::now() < limite) lire_avant(limite);
    return fini_;
}

int OngletBrut::statut() const {
    // In "HTTP/1.1 200 OK" the code takes characters 9 to 11; 0 means too little has come yet.
    return recu_.size() > 12 ? std::stoi(recu_.substr(9, 3)) : 0;
}

}  // namespace velk::test
