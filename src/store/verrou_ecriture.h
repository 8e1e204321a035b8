// The store's write lock: one writer of the process at a time. A writer that
// asks for it as urgent (a customer's message arriving) goes before the
// ordinary ones already waiting, so answers and console writes never hold
// up the storing of what customers send.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velk::store {

class VerrouEcriture {
  public:
    // BasicLockable, for std::lock_guard: an ordinary writer.
    void lock();
    void unlock();
    void lock_urgent();
    // Writers waiting for the lock, of both kinds (for tests that order writers).
    int en_attente();

    // Holds the lock as an urgent writer for its lifetime.
    class Urgent {
      public:
        explicit Urgent(VerrouEcriture& v) : v_(v) { v_.lock_urgent(); }
        ~Urgent() { v_.unlock(); }
        Urgent(const Urgent&) = delete;
        Urgent& operator=(const Urgent&) = delete;

      private:
        VerrouEcriture& v_;
    };

  private:
    std::mutex mutex_;
    std::condition_variable ordinaires_, urgents_;
    int urgents_en_attente_ = 0;
    int ordinaires_en_attente_ = 0;
    bool pris_ = false;
};

}  // namespace velk::store
