// The agent's turns: one stored customer message, the agent's decision from
// the history, and its commit, on the customer's turn queue one after the
// other. The decision commits through the conversation queue in one
// transaction, and only if the team did nothing since the turn began: the
// team's takeover, reply or give-back wins, and the prepared answer stays as
// a note for it. An answer that commits is then sent before the next turn.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "commun/client.h"
#include "commun/json.h"
#include "commun/temps.h"
#include "pipeline/moyens.h"
#include "store/store.h"

namespace velk::agent {
class Agent;
struct Decision;
}  // namespace velk::agent

namespace velk::pipeline {

class Envois;
class Lectures;

// What became of a customer message handed to recevoir.
struct BilanTour {
    bool repondu = false;  // an answer went to the customer: the agent's or the waiting message
    // Whether the turn handed the conversation to the team; absent when no
    // turn ran (the team has the conversation, or Meta's own account wrote).
    std::optional<bool> transfere;

    bool operator==(const BilanTour&) const = default;
};

// The turn for one stored customer message.
struct Tour {
    long long message_id;
    Instant quand;  // when the customer wrote it
    Canal canal;    // the conversation's
    // When it arrived in this process: the turn's deadline runs from there.
    std::chrono::steady_clock::time_point arrivee = std::chrono::steady_clock::now();
};

class Tours {
  public:
    Tours(const Moyens& moyens, agent::Agent& agent, Envois& envois, Lectures& lectures)
        : m_(moyens), agent_(agent), envois_(envois), lectures_(lectures) {}

    // How old a message left without its turn by a crash or a stop may be
    // and still get it at the next start. Older ones go to the team with a
    // note: an automatic answer that late may no longer fit what the customer
    // did meanwhile (called, came by, wrote again).
    static constexpr std::chrono::minutes DELAI_REPRISE{15};
    // How long a customer waits at most for the agent, from the message's
    // arrival, waiting for a worker and every model call included: past
    // it, the turn ends in the fallback (the waiting message and a hand-off
    // to the team) without calling the model again.
    static constexpr std::chrono::seconds DELAI_TOUR{120};
    void regler_delai(std::chrono::milliseconds delai) { delai_ = delai; }

    // The turn, now, on the caller's thread (which holds the customer's
    // turn queue). Never silent: an unexpected failure ends in the fallback
    // as a model failure does.
    BilanTour tour(const Client& client, const Tour& t);
    // A turn due, taken from the database (pipeline/ordonnanceur.h), on the
    // customer's turn queue; nothing when an earlier turn answered its
    // message, and no answer when the team has the conversation by then.
    void du(const store::Store::TourDu& t, std::chrono::steady_clock::time_point arrivee);
    // The turns a crash or a stop left waiting too long go to the team (see
    // DELAI_REPRISE); the others wait for the workers. At start.
    void reprendre();
    // What the fallback tells the customer at `quand`, from the opening hours.
    std::string message_attente(Instant quand) const;

  private:
    std::string message_attente(const Json& h, Instant quand) const;
    agent::Decision decider(const Client& client, const Tour& t, const Json& h,
                            const std::string& attente);
    // Commits the decision on the conversation queue; nothing when the
    // database refused it (logged).
    std::optional<store::Store::IssueTour> conclure(const Client& client, const Tour& t,
                                                    const agent::Decision& decision,
                                                    const store::Store::Repere& depuis,
                                                    bool par_meta);
    // A message left too long without its turn goes to the team.
    void confier_a_l_equipe(const Client& client, long long message_id);

    const Moyens& m_;
    agent::Agent& agent_;
    Envois& envois_;
    Lectures& lectures_;
    std::atomic<std::chrono::milliseconds> delai_{DELAI_TOUR};
};

}  // namespace velk::pipeline
