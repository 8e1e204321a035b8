// A plain TCP connection to a program on 127.0.0.1, for the benchmarks that
// play the remote side: they write and read the bytes themselves, in one
// piece and with large reads, so what they time is the program, not the
// HTTP library on their own side.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace velk::bench {

// The connected socket, or -1. Small writes leave at once (TCP_NODELAY).
inline int connecter_boucle_locale(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int un = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<std::uint16_t>(port));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace velk::bench
