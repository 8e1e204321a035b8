#include "store/verrou_ecriture.h"

namespace velk::store {

void VerrouEcriture::lock() {
    std::unique_lock<std::mutex> verrou(mutex_);
    ++ordinaires_en_attente_;
    ordinaires_.wait(verrou, [this] { return !pris_ && urgents_en_attente_ == 0; });
    --ordinaires_en_attente_;
    pris_ = true;
}

void VerrouEcriture::lock_urgent() {
    std::unique_lock<std::mutex> verrou(mutex_);
    ++urgents_en_attente_;
    urgents_.wait(verrou, [this] { return !pris_; });
    --urgents_en_attente_;
    pris_ = true;
}

int VerrouEcriture::en_attente() {
    std::lock_guard<std::mutex> verrou(mutex_);
    return ordinaires_en_attente_ + urgents_en_attente_;
}

void VerrouEcriture::unlock() {
    std::unique_lock<std::mutex> verrou(mutex_);
    pris_ = false;
    const bool urgent = urgents_en_attente_ > 0;
    verrou.unlock();
    // One waiter of the class that goes next; if it finds the lock taken
    // again, whoever took it wakes the next at its own unlock.
    if (urgent)
        urgents_.notify_one();
    else
        ordinaires_.notify_one();
}

}  // namespace velk::store
