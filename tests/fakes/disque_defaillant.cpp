/*
 * Stands between new SQLite connections and the real file layer, whose pointer the constructor
 * saves in reel before registering faux as the default. ouvrir() gives each file METHODES, whose
 * write, truncate and sync functions consult panne_courante before forwarding. The state is global
 * to the process, since SQLite's callbacks reach it without an object; hence one instance at a
 * time, and a reset at each construction.
 */
#include "fakes/disque_defaillant.h"

#include "fakes/couche_sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velk::fakes {

namespace {

std::atomic<DisqueDefaillant::Panne> panne_courante{DisqueDefaillant::Panne::aucune};
sqlite3_vfs* reel = nullptr;
sqlite3_vfs faux{};

// Syncs by file name; written from every connection's thread.
std::mutex synchros_mutex;
std::map<std::string, int> synchros_par_fichier;

// Our file record, the real layer's right after it.
struct Fichier : couche::Fichier {
    const char* nom;  // SQLite keeps it alive while the file is open
};

using couche::vrai;

// SQLITE_OK is 0, so callers go on to the real layer when nothing is refused. Panne::synchro lets
// writes through: synchroniser() alone deals with it.
int refus() {
    switch (panne_courante.load()) {
        case DisqueDefaillant::Panne::plein:
            return SQLITE_FULL;
        case DisqueDefaillant::Panne::lecture_seule:
            return SQLITE_READONLY;
        case DisqueDefaillant::Panne::synchro:
        case DisqueDefaillant::Panne::aucune:
            break;
    }
    return SQLITE_OK;
}

int fermer(sqlite3_file* f) {
    return vrai(f)->pMethods->xClose(vrai(f));
}
int ecrire(sqlite3_file* f, const void* d, int n, sqlite3_int64 o) {
    if (int rc = refus()) return rc;
    return vrai(f)->pMethods->xWrite(vrai(f), d, n, o);
}
int tronquer(sqlite3_file* f, sqlite3_int64 t) {
    if (int rc = refus()) return rc;
    return vrai(f)->pMethods->xTruncate(vrai(f), t);
}
int synchroniser(sqlite3_file* f, int flags) {
    if (const char* nom = reinterpret_cast<Fichier*>(f)->nom) {
        std::lock_guard verrou(synchros_mutex);
        // Counted before the failure is decided, so a sync that fails is in the total too.
        ++synchros_par_fichier[nom];
    }
    if (panne_courante.load() == DisqueDefaillant::Panne::synchro) return SQLITE_IOERR_FSYNC;
    return vrai(f)->pMethods->xSync(vrai(f), flags);
}
int extraire(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return vrai(f)->pMethods->xFetch(vrai(f), o, n, p);
}

sqlite3_vfs* dessous(sqlite3_vfs*) {
    return reel;
}

const sqlite3_io_methods METHODES = {
    3,
    fermer,
    couche::lire,
    ecrire,
    tronquer,
    synchroniser,
    couche::taille,
    couche::verrouiller,
    couche::deverrouiller,
    couche::reserve,
    couche::controle,
    couche::secteur,
    couche::caracteristiques,
    couche::shm_carte,
    couche::shm_verrou,
    couche::shm_barriere,
    couche::shm_fin,
    extraire,
    couche::rendre,
};

int ouvrir(sqlite3_vfs*, const char* nom, sqlite3_file* f, int flags, int* sorties) {
    auto* fichier = reinterpret_cast<Fichier*>(f);
    fichier->vrai = reinterpret_cast<sqlite3_file*>(fichier + 1);
    fichier->base.pMethods = nullptr;
    fichier->nom = nom;
    int rc = reel->xOpen(reel, nom, fichier->vrai, flags, sorties);
    // Follows the real layer even when rc is an error: SQLite closes a file whose pMethods is set,
    // and the real record then needs that xClose.
    if (fichier->vrai->pMethods) fichier->base.pMethods = &METHODES;
    return rc;
}

int supprimer(sqlite3_vfs*, const char* nom, int sync) {
    return reel->xDelete(reel, nom, sync);
}

}  // namespace

DisqueDefaillant::DisqueDefaillant() {
    if (reel) throw std::logic_error("un seul DisqueDefaillant à la fois");
    reel = sqlite3_vfs_find(nullptr);
    // faux outlives each instance; links and values left by an earlier registration are wiped.
    faux = sqlite3_vfs{};
    faux.iVersion = 2;
    faux.szOsFile = static_cast<int>(sizeof(Fichier)) + reel->szOsFile;
    faux.mxPathname = reel->mxPathname;
    faux.zName = "disque-defaillant";
    faux.xOpen = ouvrir;
    faux.xDelete = supprimer;
    couche::relayer<dessous>(faux);
    panne_courante = Panne::aucune;
    {
        std::lock_guard verrou(synchros_mutex);
        synchros_par_fichier.clear();
    }
    sqlite3_vfs_register(&faux, 1);
}

DisqueDefaillant::~DisqueDefaillant() {
    sqlite3_vfs_unregister(&faux);
    sqlite3_vfs_register(reel, 1);
    // Null again, which lets the constructor accept a new instance.
    reel = nullptr;
}

void DisqueDefaillant::panne(Panne p) {
    panne_courante = p;
}

int DisqueDefaillant::synchros(const std::string& suffixe) const {
    std::lock_guard verrou(synchros_mutex);
    int n = 0;
    // With "-wal", 2 syncs of "a.db-wal" and 3 of "b.db-wal" give 5, and "a.db" adds nothing. The
    // length is compared first because the subtraction would wrap around on a shorter name. An
    // empty suffix matches every name.
    for (const auto& [nom, fois] : synchros_par_fichier)
        if (nom.size() >= suffixe.size() &&
            nom.compare(nom.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
            n += fois;
    return n;
}

}  // namespace velk::fakes
