/*
 * Drafts a reply for a team member: reserves that member's id in a shared set, asks the agent for
 * a text from the conversation's latest messages, then records the request in the store. The two
 * steps fail separately, so a draft survives a failed record and a failed draft is still recorded.
 */
#include "pipeline/propositions.h"

#include <spdlog/logger.h>

#include "commun/journal.h"
#include "horaires/horaires.h"
#include "pipeline/configuration.h"
#include "store/store.h"

namespace velk::pipeline {

namespace {

constexpr const char* ERREUR_INTERNE =
    "Proposition impossible : erreur interne. Votre texte n'a pas été modifié.";

// Holds the member's place for the length of one request.
class Place {
  public:
    Place(std::mutex& mutex, std::set<long long>& en_cours, long long id)
        : mutex_(mutex), en_cours_(en_cours), id_(id) {
        std::lock_guard garde(mutex_);
        // insert reports false when the id is already in the set, so the check and the reservation
        // are one step under the lock.
        prise_ = en_cours_.insert(id_).second;
    }
    ~Place() {
        // A refused Place must not erase the id: it belongs to the request still running.
        if (!prise_) return;
        std::lock_guard garde(mutex_);
        en_cours_.erase(id_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    bool prise() const { return prise_; }

  private:
    std::mutex& mutex_;
    std::set<long long>& en_cours_;
    long long id_;
    bool prise_ = false;
};

}  // namespace

Propositions::Issue Propositions::proposer(const Client& client, long long utilisateur_id) {
    Place place(mutex_, en_cours_, utilisateur_id);
    // This return comes before the store is touched: a refused request is not recorded and its id
    // stays 0.
    if (!place.prise()) return {0, "", DEJA_EN_COURS};
    const std::string& cle = client.cle();
    agent::Proposition p;
    try {
        const Instant maintenant = m_.horloge();
        agent::Demande demande{client.telephone,
                               m_.store.messages(cle, 0, agent::HISTORIQUE_MAX),
                               0,
                               maintenant,
                               horaires::situation(m_.configuration.horaires(), maintenant),
                               std::nullopt};
        p = agent_.proposer(demande);
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->error("Proposition pour {} impossible : {}", cle, e.what());
        p.erreur = ERREUR_INTERNE;
    }
    Issue issue{0, p.texte, p.erreur};
    // Only a figure: a database that cannot write keeps the person's draft all the same.
    try {
        // An empty draft is recorded as nullopt. If the call throws, issue.id stays 0.
        issue.id = m_.store.noter_proposition(
            cle, utilisateur_id, p.texte.empty() ? std::nullopt : std::optional(p.texte));
    } catch (const std::exception& e) {
        journal("velk-whatsapp")->warn("Proposition pour {} non comptée : {}", cle, e.what());
    }
    return issue;
}

}  // namespace velk::pipeline
