#include "store/connexions.h"

#include <sqlite3.h>

#include <utility>

#include "store/sqlite.h"

namespace velk::store {

namespace {
constexpr int CACHE_GARDE = 256 * 1024;  // bytes
}  // namespace

Connexions::Connexions(std::string chemin, std::size_t gardees, Occupation* occupation)
    : _chemin(std::move(chemin)), _gardees(gardees), _occupation(occupation) {}

Connexions::~Connexions() = default;

Connexions::Pret::Pret(Connexions& source, std::unique_ptr<Connexion> cx)
    : _source(&source), _cx(std::move(cx)) {}

Connexions::Pret::~Pret() {
    if (_cx) _source->rendre(std::move(_cx));
}

Connexions::Pret Connexions::prendre() {
    {
        std::lock_guard verrou(_verrou);
        if (!_libres.empty()) {
            auto cx = std::move(_libres.back());
            _libres.pop_back();
            return Pret(*this, std::move(cx));
        }
    }
    return Pret(*this, std::make_unique<Connexion>(_chemin, false, _occupation));
}

void Connexions::rendre(std::unique_ptr<Connexion> cx) noexcept {
    sqlite3* db = cx->brut();
    // A connection still in a transaction (its rollback failed) or with a
    // statement still running is closed: the next operation must start clean.
    if (!sqlite3_get_autocommit(db)) return;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        if (sqlite3_stmt_busy(st)) return;
    // A cache grown by a large read (search, export) is given back, so that
    // idle connections stay small; a small one is kept, as freeing and
    // allocating it again on every operation costs more than it saves.
    int cache = 0, pic = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &cache, &pic, 0);
    if (cache > CACHE_GARDE) sqlite3_db_release_memory(db);
    std::lock_guard verrou(_verrou);
    if (_libres.size() < _gardees) _libres.push_back(std::move(cx));
}

}  // namespace velk::store
