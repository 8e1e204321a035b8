#include "fakes/disque_defaillant.h"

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
struct Fichier {
    sqlite3_file base;
    sqlite3_file* vrai;
    const char* nom;  // SQLite keeps it alive while the file is open
};

sqlite3_file* vrai(sqlite3_file* f) {
    return reinterpret_cast<Fichier*>(f)->vrai;
}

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
int lire(sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return vrai(f)->pMethods->xRead(vrai(f), d, n, o);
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
        ++synchros_par_fichier[nom];
    }
    if (panne_courante.load() == DisqueDefaillant::Panne::synchro) return SQLITE_IOERR_FSYNC;
    return vrai(f)->pMethods->xSync(vrai(f), flags);
}
int taille(sqlite3_file* f, sqlite3_int64* t) {
    return vrai(f)->pMethods->xFileSize(vrai(f), t);
}
int verrouiller(sqlite3_file* f, int n) {
    return vrai(f)->pMethods->xLock(vrai(f), n);
}
int deverrouiller(sqlite3_file* f, int n) {
    return vrai(f)->pMethods->xUnlock(vrai(f), n);
}
int reserve(sqlite3_file* f, int* r) {
    return vrai(f)->pMethods->xCheckReservedLock(vrai(f), r);
}
int controle(sqlite3_file* f, int op, void* arg) {
    return vrai(f)->pMethods->xFileControl(vrai(f), op, arg);
}
int secteur(sqlite3_file* f) {
    return vrai(f)->pMethods->xSectorSize(vrai(f));
}
int caracteristiques(sqlite3_file* f) {
    return vrai(f)->pMethods->xDeviceCharacteristics(vrai(f));
}
int shm_carte(sqlite3_file* f, int i, int t, int e, void volatile** p) {
    return vrai(f)->pMethods->xShmMap(vrai(f), i, t, e, p);
}
int shm_verrou(sqlite3_file* f, int d, int n, int flags) {
    return vrai(f)->pMethods->xShmLock(vrai(f), d, n, flags);
}
void shm_barriere(sqlite3_file* f) {
    vrai(f)->pMethods->xShmBarrier(vrai(f));
}
int shm_fin(sqlite3_file* f, int supprimer) {
    return vrai(f)->pMethods->xShmUnmap(vrai(f), supprimer);
}
int extraire(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return vrai(f)->pMethods->xFetch(vrai(f), o, n, p);
}
int rendre(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return vrai(f)->pMethods->xUnfetch(vrai(f), o, p);
}

const sqlite3_io_methods METHODES = {
    3,           fermer,        lire,    ecrire,   tronquer, synchroniser,     taille,
    verrouiller, deverrouiller, reserve, controle, secteur,  caracteristiques, shm_carte,
    shm_verrou,  shm_barriere,  shm_fin, extraire, rendre,
};

int ouvrir(sqlite3_vfs*, const char* nom, sqlite3_file* f, int flags, int* sorties) {
    auto* fichier = reinterpret_cast<Fichier*>(f);
    fichier->vrai = reinterpret_cast<sqlite3_file*>(fichier + 1);
    fichier->base.pMethods = nullptr;
    fichier->nom = nom;
    int rc = reel->xOpen(reel, nom, fichier->vrai, flags, sorties);
    if (fichier->vrai->pMethods) fichier->base.pMethods = &METHODES;
    return rc;
}

int supprimer(sqlite3_vfs*, const char* nom, int sync) {
    return reel->xDelete(reel, nom, sync);
}
int acceder(sqlite3_vfs*, const char* nom, int flags, int* r) {
    return reel->xAccess(reel, nom, flags, r);
}
int chemin_complet(sqlite3_vfs*, const char* nom, int n, char* sortie) {
    return reel->xFullPathname(reel, nom, n, sortie);
}
void* dl_ouvrir(sqlite3_vfs*, const char* nom) {
    return reel->xDlOpen(reel, nom);
}
void dl_erreur(sqlite3_vfs*, int n, char* m) {
    reel->xDlError(reel, n, m);
}
void (*dl_symbole(sqlite3_vfs*, void* p, const char* s))(void) {
    return reel->xDlSym(reel, p, s);
}
void dl_fermer(sqlite3_vfs*, void* p) {
    reel->xDlClose(reel, p);
}
int hasard(sqlite3_vfs*, int n, char* sortie) {
    return reel->xRandomness(reel, n, sortie);
}
int dormir(sqlite3_vfs*, int us) {
    return reel->xSleep(reel, us);
}
int heure(sqlite3_vfs*, double* t) {
    return reel->xCurrentTime(reel, t);
}
int derniere_erreur(sqlite3_vfs*, int n, char* m) {
    return reel->xGetLastError(reel, n, m);
}
int heure64(sqlite3_vfs*, sqlite3_int64* t) {
    return reel->xCurrentTimeInt64(reel, t);
}

}  // namespace

DisqueDefaillant::DisqueDefaillant() {
    if (reel) throw std::logic_error("un seul DisqueDefaillant à la fois");
    reel = sqlite3_vfs_find(nullptr);
    faux = sqlite3_vfs{};
    faux.iVersion = 2;
    faux.szOsFile = static_cast<int>(sizeof(Fichier)) + reel->szOsFile;
    faux.mxPathname = reel->mxPathname;
    faux.zName = "disque-defaillant";
    faux.xOpen = ouvrir;
    faux.xDelete = supprimer;
    faux.xAccess = acceder;
    faux.xFullPathname = chemin_complet;
    faux.xDlOpen = dl_ouvrir;
    faux.xDlError = dl_erreur;
    faux.xDlSym = dl_symbole;
    faux.xDlClose = dl_fermer;
    faux.xRandomness = hasard;
    faux.xSleep = dormir;
    faux.xCurrentTime = heure;
    faux.xGetLastError = derniere_erreur;
    faux.xCurrentTimeInt64 = heure64;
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
    reel = nullptr;
}

void DisqueDefaillant::panne(Panne p) {
    panne_courante = p;
}

int DisqueDefaillant::synchros(const std::string& suffixe) const {
    std::lock_guard verrou(synchros_mutex);
    int n = 0;
    for (const auto& [nom, fois] : synchros_par_fichier)
        if (nom.size() >= suffixe.size() &&
            nom.compare(nom.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
            n += fois;
    return n;
}

}  // namespace velk::fakes
