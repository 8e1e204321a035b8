#include "pipeline/ordonnanceur.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "commun/journal.h"
#include "commun/plateforme.h"

namespace velk::pipeline {

Ordonnanceur::Ordonnanceur(store::Reception& store, std::size_t max_fils, Executer executer)
    : store_(store), max_fils_(max_fils > 0 ? max_fils : 1), executer_(std::move(executer)) {
    fils_.reserve(max_fils_);  // starting a thread then fails only for want of one
}

Ordonnanceur::~Ordonnanceur() {
    {
        std::unique_lock verrou(mutex_);
        arret_ = true;
        travail_.notify_all();
        repos_.wait(verrou, [this] { return au_repos(); });
    }
    for (auto& fil : fils_) fil.join();
}

void Ordonnanceur::signaler(long long message_id) {
    {
        std::lock_guard verrou(mutex_);
        if (arret_) return;  // the row stays: the next start takes it up
        if (message_id) arrivees_.try_emplace(message_id, std::chrono::steady_clock::now());
        a_voir_ = true;
        ++signaux_;
        demarrer_fil_si_besoin();
    }
    travail_.notify_one();
}

void Ordonnanceur::demarrer_fil_si_besoin() {
    // Those that left have returned, or are about to without the lock.
    for (auto id : sortis_) {
        auto fil = std::find_if(fils_.begin(), fils_.end(),
                                [id](const std::thread& f) { return f.get_id() == id; });
        fil->join();
        fils_.erase(fil);
    }
    sortis_.clear();
    if (libres_ > 0 || fils_.size() >= max_fils_) return;
    try {
        fils_.emplace_back([this] { travailler(); });
    } catch (const std::system_error& e) {
        // The workers already running will reach the turn.
        journal("velk-whatsapp")->error("Aucun fil de plus pour les tours : {}", e.what());
    }
}

std::optional<store::Reception::TourDu> Ordonnanceur::prendre(
    const std::vector<long long>& occupees, const std::vector<long long>& ecartes) const {
    try {
        return store_.prochain_tour(occupees, ecartes);
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Tours en attente illisibles : {}", e.what());
        return std::nullopt;
    }
}

bool Ordonnanceur::executer(const store::Reception::TourDu& tour, Arrivee arrivee) const {
    try {
        executer_(tour, arrivee);
    } catch (const std::exception& e) {
        journal("velk-whatsapp")
            ->error("Message de {} non traité : {}", tour.client.cle(), e.what());
    } catch (...) {
        journal("velk-whatsapp")->error("Message de {} non traité", tour.client.cle());
    }
    try {
        return store_.tour_attendu(tour.message_id);
    } catch (const std::exception&) {
        return true;  // unknown: not taken again before the next start
    }
}

bool Ordonnanceur::reserver(const store::Reception::TourDu& tour, Arrivee& arrivee) {
    if (std::find(occupees_.begin(), occupees_.end(), tour.conversation_id) != occupees_.end())
        return false;
    occupees_.push_back(tour.conversation_id);
    arrivee = debut_;
    if (auto it = arrivees_.find(tour.message_id); it != arrivees_.end()) {
        arrivee = it->second;
        arrivees_.erase(it);
    }
    return true;
}

void Ordonnanceur::travailler() {
    std::unique_lock verrou(mutex_);
    for (;;) {
        ++libres_;
        const bool appele =
            travail_.wait_for(verrou, REPOS_FIL, [this] { return arret_ || a_voir_; });
        --libres_;
        if (arret_) return;
        if (!appele) {
            // Idle long enough: its stack goes back to the system; another
            // starts with the next burst.
            sortis_.push_back(std::this_thread::get_id());
            return;
        }
        a_voir_ = false;  // this worker looks
        ++occupes_;
        const auto signaux = signaux_;
        const auto occupees = occupees_;
        const auto ecartes = ecartes_;
        verrou.unlock();
        auto tour = prendre(occupees, ecartes);
        verrou.lock();
        Arrivee arrivee;
        if (tour && reserver(*tour, arrivee)) {
            // Another worker looks for the next turn due meanwhile.
            a_voir_ = true;
            demarrer_fil_si_besoin();
            travail_.notify_one();
            verrou.unlock();
            const bool reste = executer(*tour, arrivee);
            verrou.lock();
            std::erase(occupees_, tour->conversation_id);
            if (reste) ecartes_.push_back(tour->message_id);
            a_voir_ = true;  // the conversation's next turn may be due now
            a_rendre_ = true;
        } else if (tour) {
            a_voir_ = true;  // taken by another worker meanwhile: look again
        } else if (occupes_ == 1 && signaux == signaux_) {
            // Nothing due, nothing under way, nothing signalled since: the
            // arrivals left are of turns ended otherwise (a customer's data deleted).
            arrivees_.clear();
            if (std::exchange(a_rendre_, false)) {
                // The burst is over: what its turns freed goes back to the system.
                verrou.unlock();
                plateforme::rendre_memoire();
                verrou.lock();
            }
        }
        --occupes_;
        if (au_repos()) repos_.notify_all();
    }
}

void Ordonnanceur::attendre() {
    std::unique_lock verrou(mutex_);
    repos_.wait(verrou, [this] { return au_repos(); });
}

bool Ordonnanceur::arreter(std::chrono::milliseconds delai) {
    std::unique_lock verrou(mutex_);
    arret_ = true;
    travail_.notify_all();
    return repos_.wait_for(verrou, delai, [this] { return au_repos(); });
}

}  // namespace velk::pipeline
