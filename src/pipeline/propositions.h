// Replies drafted for the team on demand: one model call (the status lookup
// at most once before it) per request, at most one under way per team
// member, and every request counted. A draft is never sent from here: it
// goes back to the person who asked, to edit and send as any reply.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "agent/agent.h"
#include "commun/client.h"
#include "pipeline/moyens.h"

namespace velk::pipeline {

class Propositions {
  public:
    Propositions(const Moyens& moyens, agent::Agent& agent) : m_(moyens), agent_(agent) {}

    // What a request gives back: the draft and its id (for the figures when
    // it is sent), or the French reason there is none.
    struct Issue {
        long long id = 0;
        std::string texte, erreur;
    };

    // A draft for `utilisateur_id` from the conversation's latest messages,
    // the opening hours and the repair status of the conversation's number.
    // While one of theirs runs, a second request gets an erreur at once.
    Issue proposer(const Client& client, long long utilisateur_id);

    static constexpr const char* DEJA_EN_COURS =
        "Une proposition est déjà en cours pour vous : attendez-la avant d'en demander une autre.";

  private:
    const Moyens& m_;
    agent::Agent& agent_;
    std::mutex mutex_;  // guards en_cours_; taken alone
    std::set<long long> en_cours_;
};

}  // namespace velk::pipeline
