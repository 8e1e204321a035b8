// Pieces shared by the benchmarks' plain SQLite loops, the baselines that
// the store is measured against.
#pragma once

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/derives.h"

namespace velk::bench {

// Throws SQLite's message for any result other than OK, DONE or ROW.
inline void verifier(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// What the store does before each commit: the search indexes fed with the
// transaction's messages.
inline void indexer_avant_commit(sqlite3* db) {
    verifier(db,
             sqlite3_exec(db, velk::store::sql_indexer_en_attente(), nullptr, nullptr, nullptr));
}

// A copy of a closed database to start a run from: the file, and its
// write-ahead log when one was left beside it. `copie` is replaced.
// Refused when the disk would keep less than the copy's size free after it:
// the disk is shared with other work.
inline void copier_base(const std::string& base, const std::string& copie) {
    namespace fs = std::filesystem;
    const auto taille = fs::file_size(base);
    const auto dossier = fs::absolute(copie).parent_path();
    if (fs::space(dossier).available < 2 * taille)
        throw std::runtime_error("no room for a copy of " + base + " in " + dossier.string());
    for (const char* suffixe : {"-wal", "-shm"}) fs::remove(copie + suffixe);
    fs::copy_file(base, copie, fs::copy_options::overwrite_existing);
    if (fs::exists(base + "-wal"))
        fs::copy_file(base + "-wal", copie + "-wal", fs::copy_options::overwrite_existing);
}

// Local time in the form the store writes.
inline std::string maintenant() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace velk::bench
