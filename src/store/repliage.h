// Copying the write-ahead log back into the database (a checkpoint), off the
// committing thread. SQLite does it by default inside the commit that takes
// the log past 1,000 pages: that commit (a customer's message waiting for
// its acknowledgement, as often as not) then waits for some 4 MB written and
// synced. Here a thread of its own does it, on a connection of its own,
// while commits go on. The writer does it itself only when the log outgrows
// what that thread keeps up with, so the log stays bounded.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace velk::store {

class ArretEcritures;
class Connexion;

class Repliage {
  public:
    static constexpr int SEUIL = 1000, LIMITE = 4000;
    // Watches the commits of `ecrivain`, the one connection that writes
    // `chemin`: past `seuil` pages of log, the thread copies it back; past
    // `limite`, the committing writer does. A copy that fails on the disk (a
    // full disk, an input/output error) stops the writes through `arret`.
    Repliage(Connexion& ecrivain, std::string chemin, int seuil = SEUIL, int limite = LIMITE,
             ArretEcritures* arret = nullptr);
    // Stops the thread (after the copy under way) and gives the writer back
    // SQLite's own checkpoints.
    ~Repliage();
    Repliage(const Repliage&) = delete;
    Repliage& operator=(const Repliage&) = delete;

  private:
    static int apres_commit(void* repliage, sqlite3* db, const char* base, int pages);
    void boucler();
    // Stops the writes when the copy's failure `code` calls for it.
    void echec(int code, const char* detail) const;

    Connexion& _ecrivain;
    const std::string _chemin;
    const int _seuil, _limite;
    ArretEcritures* const _arret;
    std::mutex _mutex;
    std::condition_variable _reveil;
    bool _a_replier = false, _fin = false;
    std::thread _fil;
};

}  // namespace velk::store
