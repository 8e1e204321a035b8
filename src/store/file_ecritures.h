// The queue in front of the store's one writing connection. Writes that wait
// for it share one transaction, so one commit: the commit (a sync of the
// disk) is the dearest step of a write, and under load an agent's answer, a
// console reply and a few customers' messages pay for one between them.
// A write that shares a transaction runs in a savepoint of its own, so its
// refusal undoes its writes only.
//
// With a synchroniser, the connection commits without syncing and the queue
// makes the commits durable itself: the writer goes on with the next lot
// while the last one's sync is under way, and one sync covers every commit
// made before it began. A write still returns only once it is on the disk.
//
// A failed sync, or a transaction ended by a full disk or an input/output
// error, stops the queue (arret_ecritures.h): every write from then on is
// refused at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/arret_ecritures.h"

namespace velk::store {

class Connexion;

class FileEcritures {
  public:
    using Ecriture = std::function<void(Connexion&)>;
    using Apres = std::function<void()>;
    // Puts every commit made so far on the disk (the write-ahead log synced);
    // false when it could not.
    using Synchroniser = std::function<bool()>;
    // Runs in a transaction after its writes, just before the commit;
    // `urgent`: the transaction holds an urgent write.
    using AvantCommit = std::function<void(Connexion&, bool urgent)>;

    static constexpr std::size_t MAX_LOT = 64;

    // At most `max_lot` writes share a transaction. Without `synchroniser`,
    // each commit is expected to sync the disk itself. `avant_commit` runs
    // in every transaction: what is cheaper done once for all its writes (a
    // failure fails them all).
    explicit FileEcritures(Connexion& ecrivain, std::size_t max_lot = MAX_LOT,
                           Synchroniser synchroniser = {}, AvantCommit avant_commit = {});
    FileEcritures(const FileEcritures&) = delete;
    FileEcritures& operator=(const FileEcritures&) = delete;

    // Runs `ecrire` on the writing connection in the next transaction and
    // returns once that is committed and on the disk. `urgent` (a customer's
    // message arriving) goes before the ordinary writes waiting. What
    // `ecrire` throws is thrown here and undoes its writes only; a failure
    // that ends the transaction itself (a full disk, an I/O error, busy past
    // the wait), its commit or the sync that follows is thrown to every write
    // it held (ErreurBase), and none is stored (after a failed sync, none is
    // sure to be); such a failure stops the writes, and any later call
    // throws the stop's ErreurBase without running `ecrire`.
    // `ecrire` may run on another caller's thread, while this one waits: it
    // must not take a lock its caller holds, nor write through the store.
    // `apres` runs once the commit succeeded, before any later transaction
    // begins (so in commit order), and must not throw.
    void executer(const Ecriture& ecrire, bool urgent = false, const Apres& apres = {});

    // Writes waiting for their transaction (for tests that order writers).
    int en_attente();

    // Whether writes are still taken; others (a checkpoint, the opening's
    // syncs) stop them through it too.
    ArretEcritures& arret() { return _arret; }
    const ArretEcritures& arret() const { return _arret; }

  private:
    struct Demande;
    struct Synchro;
    // The lead of a lot, `verrou` held: runs and commits it, hands the
    // writer to the next lot, then waits for the disk before waking its writes.
    void _mener(std::unique_lock<std::mutex>& verrou, Demande& demande);
    std::vector<Demande*> _prendre_lot();
    // Runs and commits a lot; every failure lands in its writes' `erreur`.
    // True when the transaction committed.
    bool _valider(const std::vector<Demande*>& lot, bool urgent) noexcept;
    void _ecrire_a_part(Demande& demande);
    // The stop's error, once the writes are stopped.
    std::exception_ptr _refus() const;
    // Returns, `verrou` held, once a sync begun after this call has ended:
    // whether it put the commits on the disk.
    bool _rendre_durable(std::unique_lock<std::mutex>& verrou);

    Connexion& _ecrivain;
    const std::size_t _max_lot;
    const Synchroniser _synchroniser;
    const AvantCommit _avant_commit;
    std::mutex _mutex;
    // Waiting writes, the urgent ones first (the `_urgents` at the front).
    std::deque<Demande*> _file;
    std::size_t _urgents = 0;
    // A caller is running a lot; the one at the front of _file leads the next.
    bool _lot_en_cours = false;
    // One sync at a time; the next to begin, which covers every commit made
    // before it does, is shared by the leads that wait for it.
    bool _synchro_en_cours = false;
    std::shared_ptr<Synchro> _prochaine_synchro;
    std::condition_variable _synchro_finie;
    ArretEcritures _arret;
};

}  // namespace velk::store
