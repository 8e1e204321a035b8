#include "commun/dossiers.h"

#include <spdlog/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commun/journal.h"

namespace velk {

// The folder holds the shop's keys and tokens, or copies of them. One found
// open to others is closed, unless it belongs to another account or is
// shared (sticky, as /tmp): changing those would reach beyond this program,
// so the log says so instead.
void creer_dossier_prive(const std::filesystem::path& dossier) {
    bool existait = std::filesystem::exists(dossier);
    std::filesystem::create_directories(dossier);
    if (!existait) {
        ::chmod(dossier.c_str(), 0700);
        return;
    }
    struct stat etat {};
    if (::stat(dossier.c_str(), &etat) != 0 || (etat.st_mode & 077) == 0) return;
    const unsigned droits = etat.st_mode & 07777;
    auto log = journal("velk-whatsapp");
    if (etat.st_uid != ::geteuid() || (etat.st_mode & S_ISVTX)) {
        log->warn(
            "Dossier de données {} ouvert aux autres comptes (droits {:o}), laissé tel quel : "
            "il n'appartient pas à ce compte ou il est partagé.",
            dossier.string(), droits);
        return;
    }
    if (::chmod(dossier.c_str(), 0700) != 0) {
        log->warn("Dossier de données {} : droits {:o} non modifiables ({}).", dossier.string(),
                  droits, std::strerror(errno));
        return;
    }
    log->info("Dossier de données {} : droits {:o} ramenés à 700 (propriétaire seul).",
              dossier.string(), droits);
}

}  // namespace velk
