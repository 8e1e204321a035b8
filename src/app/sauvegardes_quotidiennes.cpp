/*
 * One thread alternates between passe(), which makes the copy when due and then runs the upkeep,
 * and a sleep of the length passe() returned. The lock guards arret_ and is released while passe()
 * works, so the destructor can set the flag meanwhile; it then wakes the thread and joins it.
 */
#include "app/sauvegardes_quotidiennes.h"

#include <spdlog/logger.h>

#include <algorithm>

#include "commun/journal.h"
#include "store/sauvegarde.h"

namespace velk::app {

namespace {
constexpr std::chrono::seconds ATTENTE_MAX = std::chrono::hours(1);
constexpr std::chrono::seconds ATTENTE_MIN = std::chrono::seconds(1);
}  // namespace

SauvegardesQuotidiennes::SauvegardesQuotidiennes(std::filesystem::path base,
                                                 std::filesystem::path dossier, Horloge horloge,
                                                 std::function<void()> entretien)
    : base_(std::move(base)),
      dossier_(std::move(dossier)),
      horloge_(std::move(horloge)),
      entretien_(std::move(entretien)),
      fil_([this] { boucle(); }) {}

SauvegardesQuotidiennes::~SauvegardesQuotidiennes() {
    {
        std::lock_guard garde(verrou_);
        arret_ = true;
    }
    reveil_.notify_all();
    fil_.join();
}

void SauvegardesQuotidiennes::boucle() {
    std::unique_lock garde(verrou_);
    while (!arret_) {
        garde.unlock();
        const auto attente = passe();
        garde.lock();
        // The predicate is tested before sleeping, so a stop set during passe() is not missed.
        reveil_.wait_for(garde, attente, [this] { return arret_; });
    }
}

// Catches its own errors, so that failed upkeep is not logged as a failed copy and the next sleep
// is still computed from the new copy.
void SauvegardesQuotidiennes::entretenir() {
    if (!entretien_) return;
    try {
        entretien_();
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Entretien quotidien incomplet : {}", e.what());
    }
}

std::chrono::seconds SauvegardesQuotidiennes::passe() {
    auto journal_ = journal("velk-whatsapp");
    try {
        const Instant maintenant = horloge_();
        if (auto copie = store::quotidienne(base_, dossier_, maintenant)) {
            journal_->info("Sauvegarde de la base : {}", copie->string());
            entretenir();
        }
        auto derniere = store::derniere_quotidienne(dossier_);
        auto quand = derniere ? store::date_quotidienne(derniere->filename().string())
                              : std::optional<Instant>();
        if (!quand) return ATTENTE_MAX;
        // A copy dated 20 hours ago leaves 4 hours, cut to 1; one dated 23 h 40 ago leaves 20
        // minutes, kept as is; one already overdue gives 1 second.
        return std::clamp<std::chrono::seconds>(*quand + std::chrono::days(1) - maintenant,
                                                ATTENTE_MIN, ATTENTE_MAX);
    } catch (const std::exception& e) {
        journal_->error("Sauvegarde de la base impossible : {}", e.what());
        return ATTENTE_MAX;
    }
}

}  // namespace velk::app
