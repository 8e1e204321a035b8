/*
 * Holds a latch that the first failure sets and nothing here clears, after which each verifier()
 * call throws with that failure's code and cause.
 */
#include "store/arret_ecritures.h"

#include <spdlog/logger.h>
#include <sqlite3.h>

#include "commun/journal.h"
#include "store/base.h"

namespace velk::store {

bool ArretEcritures::arrete(int code) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_FSYNC, 1034, gives 10,
    // SQLITE_IOERR.
    return (code & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_IOERR;
}

void ArretEcritures::arreter(int code, const std::string& detail) {
    {
        std::lock_guard verrou(_mutex);
        if (_raison) return;
        const bool plein = (code & 0xff) == SQLITE_FULL;
        _raison = Raison{plein ? "arret_disque_plein" : "arret_synchro", detail, code};
    }
    // Logged once the lock is released, and a single time, since later calls return above.
    journal("velk-whatsapp")
        ->critical("Enregistrements arrêtés jusqu'au redémarrage du programme : {}", detail);
}

std::optional<ArretEcritures::Raison> ArretEcritures::raison() const {
    std::lock_guard verrou(_mutex);
    return _raison;
}

void ArretEcritures::verifier() const {
    const auto r = raison();
    if (r) throw ErreurBase("enregistrements arrêtés : " + r->detail, r->code, r->cause);
}

}  // namespace velk::store
