#include "app/pipeline/ouvriers.h"

#include <system_error>

namespace velk::app {

Ouvriers::Ouvriers(std::size_t maximum) : maximum_(maximum > 0 ? maximum : 1) {
    fils_.reserve(maximum_);  // starting a thread then fails only for want of one
}

Ouvriers::~Ouvriers() {
    {
        std::lock_guard<std::mutex> verrou(mutex_);
        arret_ = true;
    }
    travail_.notify_all();
    for (auto& fil : fils_) fil.join();
}

void Ouvriers::deposer(std::function<void()> tache) {
    std::unique_lock<std::mutex> verrou(mutex_);
    file_.push_back(std::move(tache));
    if (libres_ >= file_.size() || fils_.size() >= maximum_) {
        verrou.unlock();
        travail_.notify_one();
        return;
    }
    try {
        fils_.emplace_back([this] { travailler(); });
    } catch (const std::system_error&) {
        // The threads already running will reach the task; with none, the
        // caller must handle it.
        if (!fils_.empty()) return;
        file_.pop_back();
        throw;
    }
}

void Ouvriers::attendre() {
    std::unique_lock<std::mutex> verrou(mutex_);
    repos_.wait(verrou, [this] { return file_.empty() && en_cours_ == 0; });
}

void Ouvriers::travailler() {
    std::unique_lock<std::mutex> verrou(mutex_);
    for (;;) {
        ++libres_;
        travail_.wait(verrou, [this] { return arret_ || !file_.empty(); });
        --libres_;
        if (file_.empty()) return;  // stopping, nothing left
        auto tache = std::move(file_.front());
        file_.pop_front();
        ++en_cours_;
        verrou.unlock();
        tache();
        tache = nullptr;  // its captures go before attendre() may return
        verrou.lock();
        if (--en_cours_ == 0 && file_.empty()) repos_.notify_all();
    }
}

}  // namespace velk::app
