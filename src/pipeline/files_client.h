// The queues of each customer, on one bounded pool (ParNumero). Each queue
// runs its tasks one at a time, in order; the queues of one customer run
// beside one another, so that a slow step of one never holds the others:
//
//   conversation  every change of the conversation's state: the team's
//                 actions and the commit of an agent's turn. Short writes.
//   tours         the agent's turns, one after the other; a turn waits for
//                 the model here, and commits through `conversation`.
//   envois        sends to Meta, in the order they were stored.
//   fichiers      customers' files fetched from Meta.
//   lectures      read receipts.
//
// Same rules as ParNumero: a task must not wait with executer() on its own
// queue; it may wait on another queue of its customer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "commun/client.h"
#include "pipeline/par_numero.h"

namespace velk::pipeline {

enum class File { conversation, tours, envois, fichiers, lectures };

class FilesClient {
  public:
    explicit FilesClient(std::size_t max_fils) : numeros_(max_fils) {}

    void deposer(const Client& client, File file, std::function<void()> tache) {
        numeros_.deposer(cle(client, file), std::move(tache));
    }
    void executer(const Client& client, File file, const std::function<void()>& tache) {
        numeros_.executer(cle(client, file), tache);
    }
    void attendre() { numeros_.attendre(); }
    bool arreter(std::chrono::milliseconds delai) { return numeros_.arreter(delai); }

  private:
    // One key of the pool per queue; a customer's key never contains the separator.
    static std::string cle(const Client& client, File file) {
        return client.cle() + '/' + std::to_string(static_cast<int>(file));
    }

    ParNumero numeros_;
};

}  // namespace velk::pipeline
