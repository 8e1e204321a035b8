// Message handling: the one road of every customer message (WhatsApp or the
// simulator), the outbound send, and the agent's configuration from the
// settings. One Pipeline lives as long as the application and is shared by
// every request and message thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/pipeline/ouvriers.h"
#include "commun/json.h"
#include "commun/temps.h"

namespace velk::store {
class Store;
}
namespace velk::agent {
class Agent;
}
namespace velk::sources {
class Source;
class DemoSource;
}  // namespace velk::sources

namespace velk::app {

// The number of a console URL or simulator message: its digits, 8 to 15 of
// them; otherwise ErreurHttp 400 "Numéro invalide".
std::string _tel(std::string_view texte);

class Pipeline {
  public:
    // source_imposee, when given, stays the current source whatever the
    // settings say; agent, when null, is created on the key of the environment
    // or the settings. Reads data/demo.json now (throws when it is unreadable).
    Pipeline(std::shared_ptr<store::Store> store, Horloge horloge,
             std::shared_ptr<const sources::Source> source_imposee,
             std::shared_ptr<agent::Agent> agent);
    // Waits for the background tasks still running: they use this object.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Stores the customer's message, runs the agent's turn and sends the answer.
    // Result: {"repondu": bool[, "transfere": bool]}. ErreurHttp 400 "Message vide".
    Json recevoir(const std::string& tel, const std::string& texte,
                  const std::string& canal = "simulateur", const std::string& prenom = "");
    void envoyer(const std::string& tel, const std::string& texte);
    std::string message_attente(Instant quand) const;
    Json horaires_actuels() const;
    Json profil() const;
    std::shared_ptr<const sources::Source> construire_source() const;
    void reconfigurer();
    Json meta_config() const;
    // One text setting, from the store's copy in memory (never waits on the
    // file); empty when absent (a whole number gives its digits).
    std::string reglage(const char* cle) const;
    std::mutex& _verrou(const std::string& tel);

    // Queues `tache` for one of the background threads (MAX_FILS_FOND at
    // most), so the caller never waits for it. An exception escaping `tache`
    // is logged. std::system_error when no thread can be had.
    void en_arriere_plan(std::function<void()> tache);
    // Returns once no background task is queued or running.
    void attendre_arriere_plan();
    // A handler mostly waits on the model: enough threads that a burst of
    // customers is answered together, few enough to stay cheap.
    static constexpr std::size_t MAX_FILS_FOND = 64;

    std::shared_ptr<const sources::Source> source() const;
    std::shared_ptr<const sources::DemoSource> demo() const { return demo_; }
    std::shared_ptr<agent::Agent> agent() const { return agent_; }
    bool agent_actif() const;
    std::string source_nom() const;
    const Horloge& horloge() const { return horloge_; }
    store::Store& store() const { return *store_; }

  private:
    std::string message_attente(const Json& h, Instant quand) const;
    void _envoyer(const std::string& tel, const std::string& texte, const std::string& canal);

    std::shared_ptr<store::Store> store_;
    Horloge horloge_;
    std::shared_ptr<const sources::Source> source_imposee_;
    std::shared_ptr<const sources::DemoSource> demo_;
    std::shared_ptr<agent::Agent> agent_;

    mutable std::mutex source_mutex_;
    std::shared_ptr<const sources::Source> source_;  // the current source (etat_app["source"])

    std::mutex verrous_mutex_;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> verrous_;

    Ouvriers fond_{MAX_FILS_FOND};  // last: its tasks use the members above
};

}  // namespace velk::app
