// What the parts of the pipeline share: the store, the settings, the Graph
// API client, the clock, the customers' queues and the program's stop. The
// Pipeline owns them all and outlives every part that holds a Moyens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "commun/client.h"
#include "commun/temps.h"
#include "pipeline/files_client.h"

namespace velk::meta {
class ClientGraph;
}
namespace velk::store {
class Store;
}

namespace velk::pipeline {

class Configuration;

// The pauses between two attempts, cut short by the program's stop.
class Pauses {
  public:
    // Waits `pause`; false when the program stops first, or had stopped.
    bool attendre(std::chrono::milliseconds pause);
    void arreter();

  private:
    std::mutex mutex_;  // guards arret_; taken alone
    std::condition_variable cv_;
    bool arret_ = false;
};

struct Moyens {
    store::Store& store;
    const Configuration& configuration;
    meta::ClientGraph& graph;
    const Horloge& horloge;
    FilesClient& files;
    Pauses& pauses;
    // Where files are kept: "fichiers" beside the database.
    const std::filesystem::path dossier_fichiers;

    // Queues `etape` on one of the customer's queues; what it throws is
    // logged, never passed on. Work that must survive a stop is recorded in
    // the database before it is queued.
    void en_fond(const Client& client, File file, std::function<void()> etape) const;
};

}  // namespace velk::pipeline
