// Background threads for message handling: up to a fixed number of them
// take tasks from one queue, first in, first out. The queue has no bound, so
// a task handed over is never dropped; threads start as tasks need them and
// then stay, so a burst of notifications costs no thread each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::app {

class Ouvriers {
  public:
    explicit Ouvriers(std::size_t maximum);
    // Runs every task still queued, then joins the threads.
    ~Ouvriers();
    Ouvriers(const Ouvriers&) = delete;
    Ouvriers& operator=(const Ouvriers&) = delete;

    // Queues `tache`, which must not throw. Throws std::system_error only when
    // no thread exists and none can be started: the task is then not queued.
    void deposer(std::function<void()> tache);
    // Returns once the queue is empty and no task runs.
    void attendre();

  private:
    void travailler();

    const std::size_t maximum_;
    std::mutex mutex_;
    std::condition_variable travail_, repos_;
    std::deque<std::function<void()>> file_;
    std::size_t libres_ = 0, en_cours_ = 0;
    bool arret_ = false;
    std::vector<std::thread> fils_;
};

}  // namespace velk::app
