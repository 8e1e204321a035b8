#include "app/verrou_donnees.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velk::app {

std::unique_ptr<VerrouDonnees> VerrouDonnees::prendre(const std::filesystem::path& dossier,
                                                      Mode mode) {
    const auto chemin = dossier / "velk-whatsapp.verrou";
    int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::filesystem::filesystem_error("ouverture du verrou", chemin,
                                                std::error_code(errno, std::generic_category()));
    const int operation = (mode == Mode::exclusif ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int erreur = errno;
        ::close(fd);
        if (erreur == EWOULDBLOCK) return nullptr;
        throw std::filesystem::filesystem_error("verrou", chemin,
                                                std::error_code(erreur, std::generic_category()));
    }
    return std::unique_ptr<VerrouDonnees>(new VerrouDonnees(fd));
}

VerrouDonnees::~VerrouDonnees() {
    ::close(fd_);
}

}  // namespace velk::app
