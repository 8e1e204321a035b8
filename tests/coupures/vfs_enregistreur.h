// An SQLite file layer for tests, over the default one: every call goes
// through to it, and each open, write, truncate, sync, delete and close is
// appended in order to a log, each write's bytes to a data file beside it
// (both appended to when they exist: a restart goes on with them; a
// close is not a sync). The program's promises (store/promesses.h) land in
// the same log, in their place. It can fail the Nth sync or the Nth write,
// as a disk that lost the data or filled up would. While it lives it is the
// process's default file layer.
//
// The log, one operation per line:
//   ouvrir <file>              ecrire <file> <position> <size> <offset in data>
//   tronquer <file> <size>     synchroniser <file> <lines logged when it began>
//   supprimer <file>           fermer <file>
//   promesse <kind> <id>
// <file> is the file's name without its folder; a failed call is not logged.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/promesses.h"

namespace velk::coupures {

class VfsEnregistreur {
  public:
    struct Options {
        std::filesystem::path journal;           // the data go to <journal>.donnees
        int echec_synchro = 0;                   // the Nth sync fails (0: none), and each after it
        int echec_ecriture = 0;                  // the Nth write fails (0: none), and each after it
        int code_ecriture = SQLITE_IOERR_WRITE;  // SQLITE_FULL: a full disk
    };

    explicit VfsEnregistreur(Options options);
    ~VfsEnregistreur();
    VfsEnregistreur(const VfsEnregistreur&) = delete;
    VfsEnregistreur& operator=(const VfsEnregistreur&) = delete;

    // Switched on by VELK_VFS_JOURNAL (the log's path), with
    // VELK_VFS_ECHEC_SYNCHRO, VELK_VFS_ECHEC_ECRITURE and VELK_VFS_DISQUE_PLEIN
    // (the Nth write fails as a full disk); null when it is not set.
    static std::unique_ptr<VfsEnregistreur> depuis_environnement();

    // For the layer's functions (vfs_enregistreur.cpp).
    sqlite3_vfs* dessous() const { return _dessous; }
    void noter(std::string_view ligne);
    // The data of a write: logged with it, or its failure's code.
    int ecrire(sqlite3_file* vrai, const char* nom, const void* donnees, int taille,
               sqlite3_int64 position);
    int synchroniser(sqlite3_file* vrai, const char* nom, int drapeaux);
    void promettre(const char* genre, const char* id);

  private:
    Options _options;
    sqlite3_vfs _vfs{};
    sqlite3_vfs* _dessous = nullptr;
    store::Marqueur _marqueur{};
    std::mutex _mutex;  // the files, the counts
    std::FILE* _journal = nullptr;
    std::FILE* _donnees = nullptr;
    long long _taille_donnees = 0, _lignes = 0;
    int _synchros = 0, _ecritures = 0;
};

}  // namespace velk::coupures
