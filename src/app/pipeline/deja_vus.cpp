/*
 * Remembers recent ids under one mutex; the set answers lookups while the queue keeps arrival
 * order for eviction.
 */
#include "app/pipeline/deja_vus.h"

namespace velk::app {

bool DejaVus::nouveau(const std::string& id) {
    std::lock_guard<std::mutex> verrou(mutex_);
    if (!ids_.insert(id).second) return false;
    ordre_.push_back(id);
    if (ordre_.size() > capacite_) {
        ids_.erase(ordre_.front());
        ordre_.pop_front();
    }
    return true;
}

}  // namespace velk::app
