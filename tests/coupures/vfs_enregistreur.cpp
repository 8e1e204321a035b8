/*
 * Puts itself in front of SQLite's default file layer and keeps a log of what goes through. The
 * constructor opens the log and data files, then registers _vfs; from there SQLite enters by the
 * free functions: ouvrir() lays out the two file records and installs METHODES, whose functions
 * find the recorder through the record's vfs pointer. Writes, syncs and log lines meet in the
 * VfsEnregistreur members, which share the files and counters under _mutex. Connections must be
 * closed before the recorder is destroyed, since their records point to it.
 */
#include "coupures/vfs_enregistreur.h"

#include "fakes/couche_sqlite.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velk::coupures {

namespace {

// Our file record, the lower layer's right after it.
struct Fichier : fakes::couche::Fichier {
    VfsEnregistreur* vfs;
    std::string* nom;  // without its folder; null for SQLite's nameless temporary files
};

Fichier& lui(sqlite3_file* f) {
    return *reinterpret_cast<Fichier*>(f);
}
using fakes::couche::vrai;
// pAppData holds the address of _marqueur, whose contexte is the recorder itself, so one pointer
// serves both the promises and these VFS functions.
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
    // SQLite releases the record's memory without running C++ destructors, so the name allocated
    // by ouvrir() has to be deleted here.
    delete lui(f).nom;
    lui(f).nom = nullptr;
    return rc;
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
// No memory-mapped reads: every page read goes through xRead.
int extraire(sqlite3_file*, sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
}

sqlite3_vfs* sous_couche(sqlite3_vfs* v) {
    return couche(v).dessous();
}

const sqlite3_io_methods METHODES = {
    3,
    fermer,
    fakes::couche::lire,
    ecrire,
    tronquer,
    synchroniser,
    fakes::couche::taille,
    fakes::couche::verrouiller,
    fakes::couche::deverrouiller,
    fakes::couche::reserve,
    fakes::couche::controle,
    fakes::couche::secteur,
    fakes::couche::caracteristiques,
    fakes::couche::shm_carte,
    fakes::couche::shm_verrou,
    fakes::couche::shm_barriere,
    fakes::couche::shm_fin,
    extraire,
    fakes::couche::rendre,
};

int ouvrir(sqlite3_vfs* v, const char* nom, sqlite3_file* f, int flags, int* sorties) {
    auto& fichier = lui(f);
    // szOsFile asks SQLite for room for both records, so the lower one starts at the first byte
    // after ours.
    fichier.vrai = reinterpret_cast<sqlite3_file*>(&fichier + 1);
    fichier.vfs = &couche(v);
    fichier.nom = nullptr;
    fichier.base.pMethods = nullptr;
    const int rc =
        couche(v).dessous()->xOpen(couche(v).dessous(), nom, fichier.vrai, flags, sorties);
    if (fichier.vrai->pMethods == nullptr) return rc;
    // Set even when rc is an error: SQLite calls xClose on a failed open whose pMethods is not
    // null, and that call must reach the lower record.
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
    // Offsets go on from the old data: with 8192 bytes already there, the first write is logged at
    // offset 8192. A missing file counts as 0.
    _taille_donnees = ignore ? 0 : static_cast<long long>(taille);
    if (std::FILE* ancien = std::fopen(_options.journal.string().c_str(), "r")) {
        for (int c; (c = std::fgetc(ancien)) != EOF;) _lignes += c == '\n';
        std::fclose(ancien);
    }
    _journal = std::fopen(_options.journal.string().c_str(), "a");
    _donnees = std::fopen(donnees.c_str(), "ab");
    if (!_journal || !_donnees) throw std::runtime_error("journal impossible à créer");
    // Looked up before registering _vfs, which would otherwise be found as the default and forward
    // to itself.
    _dessous = sqlite3_vfs_find(nullptr);
    _marqueur = {marquer, this};
    _vfs.iVersion = 2;
    _vfs.szOsFile = static_cast<int>(sizeof(Fichier)) + _dessous->szOsFile;
    _vfs.mxPathname = _dessous->mxPathname;
    _vfs.zName = store::VFS_ENREGISTREUR;
    _vfs.pAppData = &_marqueur;
    _vfs.xOpen = ouvrir;
    _vfs.xDelete = supprimer;
    fakes::couche::relayer<sous_couche>(_vfs);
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
    // Wins over VELK_VFS_ECHEC_ECRITURE: with 5 there and 3 here, writes fail from the third on,
    // with SQLITE_FULL.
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
    // Held across the lower write, so that the log's order is the order in which the writes were
    // made.
    std::lock_guard verrou(_mutex);
    // Nameless files neither count nor fail. With echec_ecriture at 3, writes 1 and 2 pass; the
    // third and later ones return here, before the disk and the log.
    if (nom && _options.echec_ecriture > 0 && ++_ecritures >= _options.echec_ecriture)
        return _options.code_ecriture;
    const int rc = f->pMethods->xWrite(f, donnees, taille, position);
    if (rc != SQLITE_OK || !nom) return rc;
    // Data before the line: a process killed in between leaves bytes no line mentions, and the
    // next run takes its offset from the file's real size.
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
        // Released before xSync, so that other threads can write meanwhile and noter() can take
        // the lock afterwards.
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
