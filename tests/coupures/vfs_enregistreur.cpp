#include "coupures/vfs_enregistreur.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velk::coupures {

namespace {

// Our file record, the lower layer's right after it.
struct Fichier {
    sqlite3_file base;
    sqlite3_file* vrai;
    VfsEnregistreur* vfs;
    std::string* nom;  // without its folder; null for SQLite's nameless temporary files
};

Fichier& lui(sqlite3_file* f) {
    return *reinterpret_cast<Fichier*>(f);
}
sqlite3_file* vrai(sqlite3_file* f) {
    return lui(f).vrai;
}
VfsEnregistreur& couche(sqlite3_vfs* v) {
    return *static_cast<VfsEnregistreur*>(static_cast<store::Marqueur*>(v->pAppData)->contexte);
}

std::string nom_court(const char* chemin) {
    return chemin ? std::filesystem::path(chemin).filename().string() : "";
}

void noter(sqlite3_file* f, const char* genre, const std::string& suite = "") {
    if (!lui(f).nom) return;
    lui(f).vfs->noter(std::string(genre) + " " + *lui(f).nom + suite);
}

int fermer(sqlite3_file* f) {
    noter(f, "fermer");
    const int rc = vrai(f)->pMethods->xClose(vrai(f));
    delete lui(f).nom;
    lui(f).nom = nullptr;
    return rc;
}
int lire(sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return vrai(f)->pMethods->xRead(vrai(f), d, n, o);
}
int ecrire(sqlite3_file* f, const void* d, int n, sqlite3_int64 o) {
    return lui(f).vfs->ecrire(vrai(f), lui(f).nom ? lui(f).nom->c_str() : nullptr, d, n, o);
}
int tronquer(sqlite3_file* f, sqlite3_int64 t) {
    const int rc = vrai(f)->pMethods->xTruncate(vrai(f), t);
    if (rc == SQLITE_OK) noter(f, "tronquer", " " + std::to_string(t));
    return rc;
}
int synchroniser(sqlite3_file* f, int flags) {
    return lui(f).vfs->synchroniser(vrai(f), lui(f).nom ? lui(f).nom->c_str() : nullptr, flags);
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
// No memory-mapped reads: every page read goes through xRead.
int extraire(sqlite3_file*, sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
}
int rendre(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return vrai(f)->pMethods->xUnfetch(vrai(f), o, p);
}

const sqlite3_io_methods METHODES = {
    3,           fermer,        lire,    ecrire,   tronquer, synchroniser,     taille,
    verrouiller, deverrouiller, reserve, controle, secteur,  caracteristiques, shm_carte,
    shm_verrou,  shm_barriere,  shm_fin, extraire, rendre,
};

int ouvrir(sqlite3_vfs* v, const char* nom, sqlite3_file* f, int flags, int* sorties) {
    auto& fichier = lui(f);
    fichier.vrai = reinterpret_cast<sqlite3_file*>(&fichier + 1);
    fichier.vfs = &couche(v);
    fichier.nom = nullptr;
    fichier.base.pMethods = nullptr;
    const int rc =
        couche(v).dessous()->xOpen(couche(v).dessous(), nom, fichier.vrai, flags, sorties);
    if (fichier.vrai->pMethods == nullptr) return rc;
    fichier.base.pMethods = &METHODES;
    if (rc == SQLITE_OK && nom) {
        fichier.nom = new std::string(nom_court(nom));
        noter(f, "ouvrir");
    }
    return rc;
}

int supprimer(sqlite3_vfs* v, const char* nom, int sync) {
    const int rc = couche(v).dessous()->xDelete(couche(v).dessous(), nom, sync);
    if (rc == SQLITE_OK) couche(v).noter("supprimer " + nom_court(nom));
    return rc;
}
int acceder(sqlite3_vfs* v, const char* nom, int flags, int* r) {
    return couche(v).dessous()->xAccess(couche(v).dessous(), nom, flags, r);
}
int chemin_complet(sqlite3_vfs* v, const char* nom, int n, char* sortie) {
    return couche(v).dessous()->xFullPathname(couche(v).dessous(), nom, n, sortie);
}
void* dl_ouvrir(sqlite3_vfs* v, const char* nom) {
    return couche(v).dessous()->xDlOpen(couche(v).dessous(), nom);
}
void dl_erreur(sqlite3_vfs* v, int n, char* m) {
    couche(v).dessous()->xDlError(couche(v).dessous(), n, m);
}
void (*dl_symbole(sqlite3_vfs* v, void* p, const char* s))(void) {
    return couche(v).dessous()->xDlSym(couche(v).dessous(), p, s);
}
void dl_fermer(sqlite3_vfs* v, void* p) {
    couche(v).dessous()->xDlClose(couche(v).dessous(), p);
}
int hasard(sqlite3_vfs* v, int n, char* sortie) {
    return couche(v).dessous()->xRandomness(couche(v).dessous(), n, sortie);
}
int dormir(sqlite3_vfs* v, int us) {
    return couche(v).dessous()->xSleep(couche(v).dessous(), us);
}
int heure(sqlite3_vfs* v, double* t) {
    return couche(v).dessous()->xCurrentTime(couche(v).dessous(), t);
}
int derniere_erreur(sqlite3_vfs* v, int n, char* m) {
    return couche(v).dessous()->xGetLastError(couche(v).dessous(), n, m);
}
int heure64(sqlite3_vfs* v, sqlite3_int64* t) {
    return couche(v).dessous()->xCurrentTimeInt64(couche(v).dessous(), t);
}

void marquer(void* contexte, const char* genre, const char* id) {
    static_cast<VfsEnregistreur*>(contexte)->promettre(genre, id);
}

int entier(const char* variable) {
    const char* v = std::getenv(variable);
    return v ? std::atoi(v) : 0;
}

}  // namespace

VfsEnregistreur::VfsEnregistreur(Options options) : _options(std::move(options)) {
    if (sqlite3_vfs_find(store::VFS_ENREGISTREUR))
        throw std::logic_error("une seule couche d'enregistrement à la fois");
    // Appended to: the runs of one folder, restarts included, make one log.
    const std::string donnees = _options.journal.string() + ".donnees";
    std::error_code ignore;
    const auto taille = std::filesystem::file_size(donnees, ignore);
    _taille_donnees = ignore ? 0 : static_cast<long long>(taille);
    if (std::FILE* ancien = std::fopen(_options.journal.string().c_str(), "r")) {
        for (int c; (c = std::fgetc(ancien)) != EOF;) _lignes += c == '\n';
        std::fclose(ancien);
    }
    _journal = std::fopen(_options.journal.string().c_str(), "a");
    _donnees = std::fopen(donnees.c_str(), "ab");
    if (!_journal || !_donnees) throw std::runtime_error("journal impossible à créer");
    _dessous = sqlite3_vfs_find(nullptr);
    _marqueur = {marquer, this};
    _vfs.iVersion = 2;
    _vfs.szOsFile = static_cast<int>(sizeof(Fichier)) + _dessous->szOsFile;
    _vfs.mxPathname = _dessous->mxPathname;
    _vfs.zName = store::VFS_ENREGISTREUR;
    _vfs.pAppData = &_marqueur;
    _vfs.xOpen = ouvrir;
    _vfs.xDelete = supprimer;
    _vfs.xAccess = acceder;
    _vfs.xFullPathname = chemin_complet;
    _vfs.xDlOpen = dl_ouvrir;
    _vfs.xDlError = dl_erreur;
    _vfs.xDlSym = dl_symbole;
    _vfs.xDlClose = dl_fermer;
    _vfs.xRandomness = hasard;
    _vfs.xSleep = dormir;
    _vfs.xCurrentTime = heure;
    _vfs.xGetLastError = derniere_erreur;
    _vfs.xCurrentTimeInt64 = heure64;
    sqlite3_vfs_register(&_vfs, 1);
}

VfsEnregistreur::~VfsEnregistreur() {
    sqlite3_vfs_unregister(&_vfs);
    sqlite3_vfs_register(_dessous, 1);
    std::fclose(_journal);
    std::fclose(_donnees);
}

std::unique_ptr<VfsEnregistreur> VfsEnregistreur::depuis_environnement() {
    const char* journal = std::getenv("VELK_VFS_JOURNAL");
    if (!journal || !*journal) return nullptr;
    Options o{journal, entier("VELK_VFS_ECHEC_SYNCHRO"), entier("VELK_VFS_ECHEC_ECRITURE")};
    if (const int plein = entier("VELK_VFS_DISQUE_PLEIN")) {
        o.echec_ecriture = plein;
        o.code_ecriture = SQLITE_FULL;
    }
    return std::make_unique<VfsEnregistreur>(std::move(o));
}

// Flushed at each line: a process killed later leaves its log whole.
void VfsEnregistreur::noter(std::string_view ligne) {
    std::lock_guard verrou(_mutex);
    std::fprintf(_journal, "%.*s\n", static_cast<int>(ligne.size()), ligne.data());
    std::fflush(_journal);
    ++_lignes;
}

int VfsEnregistreur::ecrire(sqlite3_file* f, const char* nom, const void* donnees, int taille,
                            sqlite3_int64 position) {
    std::lock_guard verrou(_mutex);
    if (nom && _options.echec_ecriture > 0 && ++_ecritures >= _options.echec_ecriture)
        return _options.code_ecriture;
    const int rc = f->pMethods->xWrite(f, donnees, taille, position);
    if (rc != SQLITE_OK || !nom) return rc;
    std::fwrite(donnees, 1, static_cast<std::size_t>(taille), _donnees);
    std::fflush(_donnees);
    std::fprintf(_journal, "ecrire %s %lld %d %lld\n", nom, static_cast<long long>(position),
                 taille, _taille_donnees);
    std::fflush(_journal);
    _taille_donnees += taille;
    ++_lignes;
    return rc;
}

int VfsEnregistreur::synchroniser(sqlite3_file* f, const char* nom, int drapeaux) {
    long long debut = 0;
    {
        std::lock_guard verrou(_mutex);
        if (nom && _options.echec_synchro > 0 && ++_synchros >= _options.echec_synchro)
            return SQLITE_IOERR_FSYNC;
        debut = _lignes;
    }
    // Logged once done, with the number of lines logged when it began: the
    // writes before those are on the disk, the later ones maybe not.
    const int rc = f->pMethods->xSync(f, drapeaux);
    if (rc == SQLITE_OK && nom)
        noter(std::string("synchroniser ") + nom + " " + std::to_string(debut));
    return rc;
}

void VfsEnregistreur::promettre(const char* genre, const char* id) {
    noter(std::string("promesse ") + genre + " " + id);
}

}  // namespace velk::coupures
