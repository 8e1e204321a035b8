#include "store/repliage.h"

#include <spdlog/logger.h>
#include <sqlite3.h>

#include "commun/journal.h"
#include "store/arret_ecritures.h"
#include "store/base.h"
#include "store/sqlite.h"

namespace velk::store {

Repliage::Repliage(Connexion& ecrivain, std::string chemin, int seuil, int limite,
                   ArretEcritures* arret)
    : _ecrivain(ecrivain),
      _chemin(std::move(chemin)),
      _seuil(seuil),
      _limite(limite),
      _arret(arret) {
    _fil = std::thread([this] { boucler(); });
    // Replaces SQLite's own checkpoint after each commit.
    sqlite3_wal_hook(_ecrivain.brut(), &Repliage::apres_commit, this);
}

Repliage::~Repliage() {
    sqlite3_wal_autocheckpoint(_ecrivain.brut(), _seuil);
    {
        std::lock_guard verrou(_mutex);
        _fin = true;
    }
    _reveil.notify_one();
    _fil.join();
}

int Repliage::apres_commit(void* repliage, sqlite3* db, const char* base, int pages) {
    auto& r = *static_cast<Repliage*>(repliage);
    if (pages >= r._limite) {
        // Busy when the thread is copying: the next commit tries again.
        const int rc =
            sqlite3_wal_checkpoint_v2(db, base, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK) r.echec(rc, sqlite3_errmsg(db));
    } else if (pages >= r._seuil) {
        {
            std::lock_guard verrou(r._mutex);
            r._a_replier = true;
        }
        r._reveil.notify_one();
    }
    return SQLITE_OK;
}

void Repliage::echec(int code, const char* detail) const {
    if (_arret && ArretEcritures::arrete(code)) _arret->arreter(code, detail);
}

void Repliage::boucler() {
    // Opened at the first copy: a program that writes little never holds it.
    std::unique_ptr<Connexion> cx;
    bool en_echec = false;  // logged once per run of failures, not at each commit
    std::unique_lock verrou(_mutex);
    for (;;) {
        _reveil.wait(verrou, [this] { return _a_replier || _fin; });
        if (_fin) return;
        _a_replier = false;
        verrou.unlock();
        try {
            if (!cx) cx = std::make_unique<Connexion>(_chemin);
            // Passive: never waits for the writer nor for readers; what it
            // could not copy this time waits for the next commits.
            const int rc = sqlite3_wal_checkpoint_v2(cx->brut(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                     nullptr, nullptr);
            if (rc != SQLITE_OK && rc != SQLITE_BUSY) cx->echouer();
            en_echec = false;
        } catch (const std::exception& e) {
            if (const auto* base = dynamic_cast<const ErreurBase*>(&e))
                echec(base->code(), e.what());
            if (!en_echec)
                journal("velk-whatsapp")
                    ->warn("Copie du journal d'écriture dans la base impossible : {}", e.what());
            en_echec = true;
        }
        verrou.lock();
    }
}

}  // namespace velk::store
