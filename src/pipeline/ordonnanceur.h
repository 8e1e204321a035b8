// The agent's turns, taken from the database by a bounded set of workers. A
// turn waits as its row of tours_en_attente, never as a task in memory, so
// that a burst of customers costs rows, not queued work. Each worker takes
// the oldest turn due whose conversation has no turn under way, runs it,
// then takes the next: a conversation's turns run one at a time and in
// order, and different conversations side by side within the bound.
//
// Besides the workers, memory holds only when each waiting turn arrived (for
// its deadline), emptied whenever the turns are all done; the memory the
// turns freed is then given back to the system, and workers idle for a
// while leave.
//
// Who may call: any thread. A worker holds no lock while a turn runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/reception.h"

namespace velk::pipeline {

class Ordonnanceur {
  public:
    using Arrivee = std::chrono::steady_clock::time_point;
    // Runs one turn due, which arrived at `arrivee`. What it throws is logged.
    using Executer = std::function<void(const store::Reception::TourDu&, Arrivee)>;

    Ordonnanceur(store::Reception& store, std::size_t max_fils, Executer executer);
    // Stops (see arreter) with no time limit, then ends the workers.
    ~Ordonnanceur();
    Ordonnanceur(const Ordonnanceur&) = delete;
    Ordonnanceur& operator=(const Ordonnanceur&) = delete;

    // Turns wait in the database: the turn of message `message_id` arrived
    // now; 0 for turns left by an earlier run, due since this object began.
    void signaler(long long message_id = 0);
    // Returns once no turn is due or running; after arreter(), once none runs.
    void attendre();
    // Takes no more turns, and waits up to `delai` for those running. True
    // when none runs any more.
    bool arreter(std::chrono::milliseconds delai);

  private:
    // How long a worker waits for a turn before it leaves.
    static constexpr std::chrono::seconds REPOS_FIL{10};

    void travailler();
    // The next turn due, none when the database cannot say (logged).
    std::optional<store::Reception::TourDu> prendre(const std::vector<long long>& occupees,
                                                    const std::vector<long long>& ecartes) const;
    // Runs it, and tells whether it still waits (its end could not be stored).
    bool executer(const store::Reception::TourDu& tour, Arrivee arrivee) const;
    // Marks the conversation under way; false when another worker took it first.
    bool reserver(const store::Reception::TourDu& tour, Arrivee& arrivee);
    // One more worker when turns are due and none is free, within the bound.
    void demarrer_fil_si_besoin();
    bool au_repos() const { return occupes_ == 0 && (arret_ || !a_voir_); }

    store::Reception& store_;
    const std::size_t max_fils_;
    const Executer executer_;
    const Arrivee debut_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;  // guards the members below; taken alone
    std::condition_variable travail_, repos_;
    bool a_voir_ = false;  // a turn may be due that no worker is looking for
    bool arret_ = false;
    std::size_t occupes_ = 0;  // workers looking for a turn or running one
    std::size_t libres_ = 0;   // workers waiting for work
    unsigned long long signaux_ = 0;
    bool a_rendre_ = false;            // turns ran since memory was last given back
    std::vector<long long> occupees_;  // conversations with a turn under way
    // Turns that ran and could not end (the database refused): left for the
    // next start rather than taken again at once.
    std::vector<long long> ecartes_;
    std::unordered_map<long long, Arrivee> arrivees_;  // message id -> arrival
    std::vector<std::thread> fils_;
    std::vector<std::thread::id> sortis_;  // workers that left, idle, to join
};

}  // namespace velk::pipeline
