// The queues of each customer, on one bounded pool (ParNumero). Each queue
// runs its tasks one at a time, in order; the queues of one customer run
// beside one another, so that a slow step of one never holds the others:
//
//   conversation  every change of the conversation's state: the team's
//                 actions and the commit of an agent's turn. Short writes.
//   tours         the agent's turns, one after the other; a turn waits for
//                 the model here, and commits through `conversation`. The
//                 turns wait in the database (pipeline/ordonnanceur.h), not
//                 on this queue.
//   envois        sends to Meta, in the order they were stored.
//   fichiers      customers' files fetched from Meta.
//   lectures      read receipts.
//
// The queues are the conversation's, found by its id: a customer known by
// a user id who then gives their number keeps the same queues, so a turn
// under way under the user id still runs alone.
//
// Same rules as ParNumero: a task must not wait with executer() on its own
// queue; it may wait on another queue of its customer. Queuing reads the
// conversation's id (creating the conversation when missing), and throws
// the store's error when it cannot.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "commun/client.h"
#include "pipeline/par_numero.h"
#include "store/conversations.h"

namespace velk::pipeline {

enum class File { conversation, tours, envois, fichiers, lectures };

class FilesClient {
  public:
    FilesClient(std::size_t max_fils, store::Conversations& conversations)
        : conversations_(conversations), numeros_(max_fils) {}

    void deposer(const Client& client, File file, std::function<void()> tache) {
        numeros_.deposer(cle(client, file), std::move(tache));
    }
    void executer(const Client& client, File file, const std::function<void()>& tache) {
        numeros_.executer(cle(client, file), tache);
    }
    void attendre() { numeros_.attendre(); }
    bool arreter(std::chrono::milliseconds delai) { return numeros_.arreter(delai); }

  private:
    // One key of the pool per queue of a conversation.
    std::string cle(const Client& client, File file) {
        return std::to_string(conversations_.id_conversation(client.cle())) + '/' +
               std::to_string(static_cast<int>(file));
    }

    store::Conversations& conversations_;
    ParNumero numeros_;
};

}  // namespace velk::pipeline
