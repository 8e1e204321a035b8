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

class Connexion;

class Repliage {
  public:
    // Watches the commits of `ecrivain`, the one connection that writes
    // `chemin`: past `seuil` pages of log, the thread copies it back; past
    // `limite`, the committing writer does.
    Repliage(Connexion& ecrivain, std::string chemin, int seuil = 1000, int limite = 4000);
    // Stops the thread (after the copy under way) and gives the writer back
    // SQLite's own checkpoints.
    ~Repliage();
    Repliage(const Repliage&) = delete;
    Repliage& operator=(const Repliage&) = delete;

  private:
    static int apres_commit(void* repliage, sqlite3* db, const char* base, int pages);
    void boucler();

    Connexion& _ecrivain;
    const std::string _chemin;
    const int _seuil, _limite;
    std::mutex _mutex;
    std::condition_variable _reveil;
    bool _a_replier = false, _fin = false;
    std::thread _fil;
};

}  // namespace velk::store
