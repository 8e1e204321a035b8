// The queue in front of the store's one writing connection. Writes that wait
// for it share one transaction, so one commit: the commit (a sync of the
// disk) is the dearest step of a write, and under load an agent's answer, a
// console reply and a lot of customers' messages pay for one between them.
// A write that shares a transaction runs in a savepoint of its own, so its
// refusal undoes its writes only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace velk::store {

class Connexion;

class FileEcritures {
  public:
    using Ecriture = std::function<void(Connexion&)>;
    using Apres = std::function<void()>;

    // At most `max_lot` writes share a transaction.
    explicit FileEcritures(Connexion& ecrivain, std::size_t max_lot = 64);
    FileEcritures(const FileEcritures&) = delete;
    FileEcritures& operator=(const FileEcritures&) = delete;

    // Runs `ecrire` on the writing connection in the next transaction and
    // returns once that is committed. `urgent` (a customer's message
    // arriving) goes before the ordinary writes waiting. What `ecrire`
    // throws is thrown here and undoes its writes only; a failure that ends
    // the transaction itself (a full disk, an I/O error, busy past the wait)
    // or its commit is thrown to every write it held, and none is stored.
    // `ecrire` may run on another caller's thread, while this one waits: it
    // must not take a lock its caller holds, nor write through the store.
    // `apres` runs once the commit succeeded, before any later transaction
    // begins (so in commit order), and must not throw.
    void executer(const Ecriture& ecrire, bool urgent = false, const Apres& apres = {});

    // Writes waiting for their transaction (for tests that order writers).
    int en_attente();

  private:
    struct Demande;
    std::vector<Demande*> _prendre_lot();
    // Runs and commits a lot; every failure lands in its writes' `erreur`.
    void _valider(const std::vector<Demande*>& lot) noexcept;
    void _ecrire_a_part(Demande& demande);

    Connexion& _ecrivain;
    const std::size_t _max_lot;
    std::mutex _mutex;
    // Waiting writes, the urgent ones first (the `_urgents` at the front).
    std::deque<Demande*> _file;
    std::size_t _urgents = 0;
    // A caller is running a lot; the one at the front of _file leads the next.
    bool _lot_en_cours = false;
};

}  // namespace velk::store
