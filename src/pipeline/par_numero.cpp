#include "pipeline/par_numero.h"

#include <future>
#include <memory>
#include <system_error>

#include "commun/erreurs.h"

namespace velk::pipeline {

namespace {

Erreur arret_en_cours() {
    return Erreur(TypeErreur::interne, "Arrêt en cours");
}

}  // namespace

ParNumero::ParNumero(std::size_t max_fils) : max_fils_(max_fils > 0 ? max_fils : 1) {
    fils_.reserve(max_fils_);  // starting a thread then fails only for want of one
}

ParNumero::~ParNumero() {
    std::unique_lock<std::mutex> verrou(mutex_);
    arret_ = true;
    vider();
    travail_.notify_all();
    repos_.wait(verrou, [this] { return au_repos(); });
    verrou.unlock();
    for (auto& fil : fils_) fil.join();
}

void ParNumero::deposer(const std::string& numero, std::function<void()> tache) {
    std::unique_lock<std::mutex> verrou(mutex_);
    if (arret_) return;
    mettre_en_file(numero, std::move(tache));
    verrou.unlock();
    travail_.notify_one();
}

void ParNumero::mettre_en_file(const std::string& numero, std::function<void()> tache) {
    auto [it, nouveau] = numeros_.try_emplace(numero);
    it->second.taches.push_back(std::move(tache));
    if (!nouveau) return;  // the number's chain will reach it
    prets_.push_back(numero);
    try {
        demarrer_fil_si_besoin();
    } catch (const std::system_error&) {
        prets_.pop_back();
        numeros_.erase(it);
        throw;
    }
}

void ParNumero::executer(const std::string& numero, const std::function<void()>& tache) {
    std::unique_lock<std::mutex> verrou(mutex_);
    if (arret_) throw arret_en_cours();
    auto [it, libre] = numeros_.try_emplace(numero);
    if (libre) {
        // An idle number: run here, with a placeholder marking it busy so
        // that what comes meanwhile waits behind.
        it->second.taches.emplace_back();
        it->second.en_cours = true;
        verrou.unlock();
        std::exception_ptr echec;
        try {
            tache();
        } catch (...) {
            echec = std::current_exception();
        }
        verrou.lock();
        terminer(numero);
        verrou.unlock();
        if (echec) std::rethrow_exception(echec);
        return;
    }
    // The promise belongs to the task alone: dropped at a stop, it breaks the
    // future. A copy kept here would keep it alive and wait forever.
    auto fait = std::make_shared<std::promise<void>>();
    auto resultat = fait->get_future();
    it->second.taches.push_back([fait = std::move(fait), &tache] {
        try {
            tache();
            fait->set_value();
        } catch (...) {
            fait->set_exception(std::current_exception());
        }
    });
    verrou.unlock();
    try {
        resultat.get();
    } catch (const std::future_error&) {
        throw arret_en_cours();
    }
}

void ParNumero::executer_suivante(std::unique_lock<std::mutex>& verrou, const std::string& numero) {
    auto& n = numeros_.at(numero);  // nodes stay put while others come and go
    auto tache = std::move(n.taches.front());
    n.en_cours = true;
    verrou.unlock();
    tache();
    tache = nullptr;  // its captures go before attendre() may return
    verrou.lock();
    terminer(numero);
}

void ParNumero::terminer(const std::string& numero) {
    auto it = numeros_.find(numero);
    it->second.en_cours = false;
    it->second.taches.pop_front();
    if (it->second.taches.empty()) {
        numeros_.erase(it);
        if (au_repos()) repos_.notify_all();
        return;
    }
    prets_.push_back(numero);
    try {
        demarrer_fil_si_besoin();
    } catch (const std::system_error&) {
        // No thread at all: the number waits for the next one started.
    }
    travail_.notify_one();
}

void ParNumero::demarrer_fil_si_besoin() {
    if (libres_ >= prets_.size() || fils_.size() >= max_fils_) return;
    try {
        fils_.emplace_back([this] { travailler(); });
    } catch (const std::system_error&) {
        // The threads already running will reach the task.
        if (fils_.empty()) throw;
    }
}

void ParNumero::travailler() {
    std::unique_lock<std::mutex> verrou(mutex_);
    for (;;) {
        ++libres_;
        travail_.wait(verrou, [this] { return arret_ || !prets_.empty(); });
        --libres_;
        if (prets_.empty()) return;  // stopping, nothing left
        std::string numero = std::move(prets_.front());
        prets_.pop_front();
        executer_suivante(verrou, numero);
    }
}

void ParNumero::attendre() {
    std::unique_lock<std::mutex> verrou(mutex_);
    repos_.wait(verrou, [this] { return au_repos(); });
}

void ParNumero::vider() {
    prets_.clear();
    for (auto it = numeros_.begin(); it != numeros_.end();) {
        auto& taches = it->second.taches;
        if (!it->second.en_cours) {
            it = numeros_.erase(it);
            continue;
        }
        taches.erase(taches.begin() + 1, taches.end());
        ++it;
    }
    if (au_repos()) repos_.notify_all();
}

bool ParNumero::arreter(std::chrono::milliseconds delai) {
    std::unique_lock<std::mutex> verrou(mutex_);
    arret_ = true;
    vider();
    travail_.notify_all();
    return repos_.wait_for(verrou, delai, [this] { return au_repos(); });
}

}  // namespace velk::pipeline
