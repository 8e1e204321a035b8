// The one way a customer number's work is serialised: agent turns, team
// replies, give-backs. Tasks of one number run one at a time, in the order
// given; different numbers run side by side on a bounded pool of threads at
// normal priority. A number waiting for its turn holds no thread, and a
// number with no work holds no memory.
//
// Who may call: any thread. A task may hand further tasks to any number,
// its own included (they run after it), but must not wait with executer()
// on its own number.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velk::pipeline {

class ParNumero {
  public:
    explicit ParNumero(std::size_t max_fils);
    // Stops (see arreter) with no time limit.
    ~ParNumero();
    ParNumero(const ParNumero&) = delete;
    ParNumero& operator=(const ParNumero&) = delete;

    // Queues `tache` behind the number's earlier tasks. `tache` must not
    // throw. After arreter(), the task is dropped: whoever queues work that
    // must survive a stop keeps it in the database. Throws std::system_error
    // only when no thread exists and none can be started.
    void deposer(const std::string& numero, std::function<void()> tache);
    // Runs `tache` after the number's earlier tasks and returns once it has
    // run, rethrowing what it threw. A number with nothing queued or running
    // runs it at once on the calling thread: a console request waits for its
    // own number only, never for a free thread of the pool. After arreter(),
    // throws Erreur interne "Arrêt en cours" (the server stops first, so no
    // request should meet it; if one does, it gets the plain 500).
    void executer(const std::string& numero, const std::function<void()>& tache);
    // Returns once no task is queued or running.
    void attendre();
    // Takes no more tasks, drops those not started, and waits up to `delai`
    // for those running. True when they all ended in time.
    bool arreter(std::chrono::milliseconds delai);

  private:
    struct Numero {
        std::deque<std::function<void()>> taches;  // the front one is running or next
        bool en_cours = false;                     // its front task is running
    };
    void travailler();
    // Queues under the lock; the number is handed to the pool when it was idle.
    void mettre_en_file(const std::string& numero, std::function<void()> tache);
    // Runs the number's front task with the lock released, then terminer().
    void executer_suivante(std::unique_lock<std::mutex>& verrou, const std::string& numero);
    // The front task has run: the number leaves, or goes back to the pool
    // with its next task.
    void terminer(const std::string& numero);
    // One more thread when tasks wait and none is free, within the bound.
    // Throws std::system_error only when there is no thread at all.
    void demarrer_fil_si_besoin();
    // Drops every task not started.
    void vider();
    bool au_repos() const { return numeros_.empty(); }

    const std::size_t max_fils_;
    std::mutex mutex_;
    std::condition_variable travail_, repos_;
    std::unordered_map<std::string, Numero> numeros_;  // only numbers with work
    std::deque<std::string> prets_;                    // numbers waiting for a thread
    std::size_t libres_ = 0;
    bool arret_ = false;
    std::vector<std::thread> fils_;
};

}  // namespace velk::pipeline
