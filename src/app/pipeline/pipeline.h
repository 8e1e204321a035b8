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
#include <vector>

#include "app/pipeline/ouvriers.h"
#include "app/pipeline/par_lots.h"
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

    // Stores the customer's message, runs the agent's turn and sends the answer,
    // all under the number's lock. Result: {"repondu": bool[, "transfere": bool]}.
    // ErreurHttp 400 "Message vide".
    Json recevoir(const std::string& tel, const std::string& texte,
                  const std::string& canal = "simulateur", const std::string& prenom = "");
    // The WhatsApp road, from a webhook request: returns at once. One thread
    // stores the messages waiting for it together, in one commit, so they
    // reach the console as fast as they arrive; each agent turn is then
    // queued behind its number's earlier ones and runs under the number's
    // lock. A message whose number is busy (a turn under way or queued, a
    // team answer being sent) is handled as recevoir does once the number is
    // free, so one number's messages and answers keep their order. A failure
    // is logged.
    void recevoir_en_fond(const std::string& tel, const std::string& texte,
                          const std::string& prenom);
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

    // Returns once no background task is queued or running.
    void attendre_arriere_plan();
    // A turn mostly waits on the model: enough threads that a burst of
    // customers is answered together, few enough to stay cheap.
    static constexpr std::size_t MAX_FILS_FOND = 64;
    // Messages stored by one commit at most: a burst of them stays a few
    // commits, each short enough not to hold other writers long.
    static constexpr std::size_t MAX_LOT_RECEPTION = 64;

    std::shared_ptr<const sources::Source> source() const;
    std::shared_ptr<const sources::DemoSource> demo() const { return demo_; }
    std::shared_ptr<agent::Agent> agent() const { return agent_; }
    bool agent_actif() const;
    std::string source_nom() const;
    const Horloge& horloge() const { return horloge_; }
    store::Store& store() const { return *store_; }

  private:
    struct Reception {
        Instant quand;      // when the message arrived
        std::string canal;  // the conversation's, once the message is stored
        bool tour;          // whether the agent answers it
    };
    // What follows a stored message (its number's lock is the caller's
    // business): Meta's own account gets a note and no turn.
    Reception apres_stockage(const std::string& tel, bool whatsapp, const std::string& etat,
                             const std::string& canal, Instant quand);
    struct Arrivant {
        std::string tel, texte, prenom;
        Instant quand;
    };
    // The storing thread's work: one commit for the lot, then the turns queued.
    void stocker_lot(std::vector<Arrivant>& lot) noexcept;
    // recevoir once the message is checked and its arrival time read.
    Json traiter(const std::string& tel, const std::string& message, const std::string& canal,
                 const std::string& prenom, Instant quand);
    // The agent's turn and the send; the caller holds the number's lock.
    Json tour(const std::string& tel, const Reception& r);
    // Queues the turn behind the number's earlier ones.
    void tour_en_fond(const std::string& tel, const Reception& r);
    // Queues `etape` behind the number's earlier ones; a failure is logged.
    void en_fond(const std::string& tel, std::function<void()> etape);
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

    // Last, in this order: their tasks use the members above, and a message
    // being stored may still queue its turn while the storing thread stops.
    Ouvriers fond_{MAX_FILS_FOND, Priorite::inactive};
    ParLots<Arrivant> reception_{MAX_LOT_RECEPTION,
                                 [this](std::vector<Arrivant>& lot) { stocker_lot(lot); },
                                 Priorite::arriere_plan};
};

}  // namespace velk::app
