// Background threads for message handling: up to a fixed number of them
// take tasks from one queue, first in, first out. The queue has no bound, so
// a task handed over is never dropped; threads start as tasks need them and
// then stay, so a burst of notifications costs no thread each. Tasks given
// the same key (a customer's number) run one at a time, in the order given,
// without holding a thread while they wait their turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/pipeline/priorite.h"

namespace velk::app {

class Ouvriers {
  public:
    explicit Ouvriers(std::size_t maximum, Priorite priorite = Priorite::normale);
    // Runs every task still queued, then joins the threads.
    ~Ouvriers();
    Ouvriers(const Ouvriers&) = delete;
    Ouvriers& operator=(const Ouvriers&) = delete;

    // Queues `tache`, which must not throw. Throws std::system_error only when
    // no thread exists and none can be started: the task is then not queued.
    void deposer(std::function<void()> tache);
    // The same, after every task queued earlier with `cle` has run.
    void deposer(const std::string& cle, std::function<void()> tache);
    // Whether a task given with `cle` is queued or running.
    bool occupe(const std::string& cle);
    // Returns once the queue is empty and no task runs.
    void attendre();

  private:
    void travailler();
    // Runs the tasks of `cle` until none is left.
    void enchainer(const std::string& cle);

    const std::size_t maximum_;
    const Priorite priorite_;
    std::mutex mutex_;
    std::condition_variable travail_, repos_;
    std::deque<std::function<void()>> file_;
    // Per key, its tasks not yet finished; the front one is queued or running.
    std::unordered_map<std::string, std::deque<std::function<void()>>> par_cle_;
    std::size_t libres_ = 0, en_cours_ = 0;
    bool arret_ = false;
    std::vector<std::thread> fils_;
};

}  // namespace velk::app
