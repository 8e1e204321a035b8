#include "app/pipeline/ouvriers.h"

#include <system_error>

namespace velk::app {

Ouvriers::Ouvriers(std::size_t maximum, Priorite priorite)
    : maximum_(maximum > 0 ? maximum : 1), priorite_(priorite) {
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

void Ouvriers::deposer(const std::string& cle, std::function<void()> tache) {
    {
        std::lock_guard<std::mutex> verrou(mutex_);
        auto& taches = par_cle_[cle];
        taches.push_back(std::move(tache));
        if (taches.size() > 1) return;  // the key's chain will reach it
    }
    try {
        deposer([this, cle] { enchainer(cle); });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> verrou(mutex_);
        par_cle_.erase(cle);  // it held only this task
        throw;
    }
}

void Ouvriers::enchainer(const std::string& cle) {
    std::unique_lock<std::mutex> verrou(mutex_);
    for (;;) {
        // The task stays in its list while it runs, so that a task given
        // meanwhile joins this chain instead of starting a second one.
        auto tache = std::move(par_cle_.at(cle).front());
        verrou.unlock();
        tache();
        tache = nullptr;
        verrou.lock();
        auto taches = par_cle_.find(cle);
        taches->second.pop_front();
        if (taches->second.empty()) {
            par_cle_.erase(taches);
            return;
        }
    }
}

bool Ouvriers::occupe(const std::string& cle) {
    std::lock_guard<std::mutex> verrou(mutex_);
    return par_cle_.count(cle) > 0;
}

void Ouvriers::attendre() {
    std::unique_lock<std::mutex> verrou(mutex_);
    repos_.wait(verrou, [this] { return file_.empty() && en_cours_ == 0; });
}

void Ouvriers::travailler() {
    appliquer_au_fil(priorite_);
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
