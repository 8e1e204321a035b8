// What a test file layer over SQLite's own passes through unchanged. A
// layer's file record begins with couche::Fichier (its own members after);
// its VFS methods other than opening and deleting go to the layer below,
// which `dessous` finds from the layer's sqlite3_vfs.
#pragma once

#include <sqlite3.h>

namespace velk::fakes::couche {

struct Fichier {
    sqlite3_file base;
    sqlite3_file* vrai;  // the layer below's record, right after the layer's own
};

inline sqlite3_file* vrai(sqlite3_file* f) {
    return reinterpret_cast<Fichier*>(f)->vrai;
}

inline int lire(sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return vrai(f)->pMethods->xRead(vrai(f), d, n, o);
}
inline int taille(sqlite3_file* f, sqlite3_int64* t) {
    return vrai(f)->pMethods->xFileSize(vrai(f), t);
}
inline int verrouiller(sqlite3_file* f, int n) {
    return vrai(f)->pMethods->xLock(vrai(f), n);
}
inline int deverrouiller(sqlite3_file* f, int n) {
    return vrai(f)->pMethods->xUnlock(vrai(f), n);
}
inline int reserve(sqlite3_file* f, int* r) {
    return vrai(f)->pMethods->xCheckReservedLock(vrai(f), r);
}
inline int controle(sqlite3_file* f, int op, void* arg) {
    return vrai(f)->pMethods->xFileControl(vrai(f), op, arg);
}
inline int secteur(sqlite3_file* f) {
    return vrai(f)->pMethods->xSectorSize(vrai(f));
}
inline int caracteristiques(sqlite3_file* f) {
    return vrai(f)->pMethods->xDeviceCharacteristics(vrai(f));
}
inline int shm_carte(sqlite3_file* f, int i, int t, int e, void volatile** p) {
    return vrai(f)->pMethods->xShmMap(vrai(f), i, t, e, p);
}
inline int shm_verrou(sqlite3_file* f, int d, int n, int flags) {
    return vrai(f)->pMethods->xShmLock(vrai(f), d, n, flags);
}
inline void shm_barriere(sqlite3_file* f) {
    vrai(f)->pMethods->xShmBarrier(vrai(f));
}
inline int shm_fin(sqlite3_file* f, int supprimer) {
    return vrai(f)->pMethods->xShmUnmap(vrai(f), supprimer);
}
inline int rendre(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return vrai(f)->pMethods->xUnfetch(vrai(f), o, p);
}

// Sets the methods of `v` that go straight to the layer below.
template <sqlite3_vfs* (*dessous)(sqlite3_vfs*)>
void relayer(sqlite3_vfs& v) {
    v.xAccess = [](sqlite3_vfs* s, const char* nom, int flags, int* r) {
        return dessous(s)->xAccess(dessous(s), nom, flags, r);
    };
    v.xFullPathname = [](sqlite3_vfs* s, const char* nom, int n, char* sortie) {
        return dessous(s)->xFullPathname(dessous(s), nom, n, sortie);
    };
    v.xDlOpen = [](sqlite3_vfs* s, const char* nom) {
        return dessous(s)->xDlOpen(dessous(s), nom);
    };
    v.xDlError = [](sqlite3_vfs* s, int n, char* m) { dessous(s)->xDlError(dessous(s), n, m); };
    v.xDlSym = [](sqlite3_vfs* s, void* p, const char* nom) {
        return dessous(s)->xDlSym(dessous(s), p, nom);
    };
    v.xDlClose = [](sqlite3_vfs* s, void* p) { dessous(s)->xDlClose(dessous(s), p); };
    v.xRandomness = [](sqlite3_vfs* s, int n, char* sortie) {
        return dessous(s)->xRandomness(dessous(s), n, sortie);
    };
    v.xSleep = [](sqlite3_vfs* s, int us) { return dessous(s)->xSleep(dessous(s), us); };
    v.xCurrentTime = [](sqlite3_vfs* s, double* t) {
        return dessous(s)->xCurrentTime(dessous(s), t);
    };
    v.xGetLastError = [](sqlite3_vfs* s, int n, char* m) {
        return dessous(s)->xGetLastError(dessous(s), n, m);
    };
    v.xCurrentTimeInt64 = [](sqlite3_vfs* s, sqlite3_int64* t) {
        return dessous(s)->xCurrentTimeInt64(dessous(s), t);
    };
}

}  // namespace velk::fakes::couche
