// What the store puts on the disk, seen from SQLite's file layer: each write
// returns after a sync of the log that layer saw, and an opening after an
// unclean stop syncs the database and its log before it writes anything.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "fakes/disque_defaillant.h"
#include "store/fixture.h"

namespace velk::store {
namespace {

namespace fs = std::filesystem;

class Durabilite : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(dossier); }
    std::string chemin(const char* nom = "t.db") const { return (dossier / nom).string(); }

    const fs::path dossier = dossier_temporaire();
};

TEST_F(Durabilite, ChaqueEcritureRevientApresUneSynchroDuJournalParSQLite) {
    fakes::DisqueDefaillant disque;
    Store store(chemin());
    for (int i = 0; i < 3; ++i) {
        const int avant = disque.synchros("t.db-wal");
        store.ajouter("33600000000", Auteur::client, "Bonjour " + std::to_string(i));
        EXPECT_GT(disque.synchros("t.db-wal"), avant) << i;
    }
}

// The files a power cut leaves: a database with its log, as a process
// killed before closing them leaves them (copied while still open).
void laisser_un_journal(const std::string& source, const std::string& cible) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; CREATE TABLE x (y); "
                           "INSERT INTO x VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char* suffixe : {"", "-wal"}) fs::copy_file(source + suffixe, cible + suffixe);
    sqlite3_close(db);
}

TEST_F(Durabilite, UneOuvertureApresUnArretBrutalSynchroniseLaBase) {
    for (const bool brutal : {false, true}) {
        const std::string base = chemin(brutal ? "brutal.db" : "propre.db");
        if (brutal)
            laisser_un_journal(chemin("source.db"), base);
        else
            Store{base};  // closed as the program closes it
        fakes::DisqueDefaillant disque;
        Store store(base);
        EXPECT_EQ(store.apres_arret_brutal(), brutal);
        // Only a checkpoint would sync the database itself otherwise.
        const std::string nom = fs::path(base).filename().string();
        EXPECT_EQ(disque.synchros(nom) > 0, brutal) << nom;
    }
}

}  // namespace
}  // namespace velk::store
