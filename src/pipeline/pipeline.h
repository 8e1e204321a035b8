// Message handling and the one front door of a conversation's changes: the
// road of every customer message (WhatsApp or the simulator), the agent's
// turns, the team's actions, the sends, and the agent's configuration from
// the settings. One Pipeline lives as long as the application and is shared
// by every request and message thread.
//
// One owner per conversation: every change of a conversation's state is a
// verb of this class, run on the customer's conversation queue
// (pipeline/files_client.h). The agent decides; the pipeline commits its
// turn in one transaction, and only if the team did nothing meanwhile: a
// takeover, a give-back or a team message always wins over a turn under way,
// whose prepared answer is then kept as a note for the team, never sent.
// Customers' WhatsApp messages are the one exception: they commit on the
// webhook's own thread, so that Meta's 200 never waits for a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/client.h"
#include "commun/json.h"
#include "commun/temps.h"
#include "meta/graph.h"
#include "meta/notifications.h"
#include "pipeline/configuration.h"
#include "pipeline/files_client.h"
#include "store/store.h"

namespace velk::agent {
class Agent;
struct Decision;
}  // namespace velk::agent
namespace velk::sources {
class Source;
class DemoSource;
}  // namespace velk::sources

namespace velk::app {

// The number of a console URL or simulator message: its digits, 8 to 15 of
// them; otherwise Erreur invalide "Numéro invalide".
std::string _tel(std::string_view texte);

// What became of a customer message handed to recevoir.
struct BilanTour {
    bool repondu = false;  // an answer went to the customer: the agent's or the waiting message
    // Whether the turn handed the conversation to the team; absent when no
    // turn ran (the team has the conversation, or Meta's own account wrote).
    std::optional<bool> transfere;

    bool operator==(const BilanTour&) const = default;
};

class Pipeline {
  public:
    // source_imposee, when given, stays the current source whatever the
    // settings say; agent, when null, is created on the configured key.
    // Reads data/demo.json now (throws when it is unreadable). Turns left
    // waiting by an earlier run are taken up.
    Pipeline(std::shared_ptr<store::Store> store,
             std::shared_ptr<const Configuration> configuration, Horloge horloge,
             std::shared_ptr<const sources::Source> source_imposee,
             std::shared_ptr<agent::Agent> agent);
    // Waits for every background task: they use this object.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The simulator's road: stores the customer's message, runs the agent's
    // turn and sends the answer, in the number's order. Erreur invalide
    // "Message vide".
    BilanTour recevoir(const Client& client, const std::string& texte,
                       const std::string& canal = "simulateur", const std::string& prenom = "");
    // The WhatsApp road, on the request's thread: returns once the
    // notification's messages are committed, each Meta id once whatever how
    // often it is delivered, and throws (nothing of them stored) when they
    // could not be. Notifications arriving together share one commit (the
    // store's writer queue). The turns then run in the background, in each
    // number's order; a turn cut short by a crash or a stop is taken up at
    // the next start.
    // Delivery statuses of our own messages commit with them (before the
    // notification is answered); a status creates nothing and starts no turn.
    void recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages,
                           const std::vector<meta::StatutWhatsApp>& statuts = {});
    // Runs `action` on the customer's conversation queue: never beside
    // another change of the conversation, nor beside a turn's commit.
    void pour_client(const Client& client, const std::function<void()>& action);
    // An approved template to send: its filled body is what the team reads.
    struct ModeleAEnvoyer {
        std::string nom, langue;
        std::vector<std::string> parametres;
    };
    // A team member's message stored, and its send: `fin` is ready once the
    // outcome is stored.
    struct EnvoiEquipe {
        long long message_id = 0;
        std::shared_future<void> fin;
    };
    // ---- the team's actions (pipeline/equipe.cpp) ----
    // The team member who acts, as the console knows them.
    struct Membre {
        long long id = 0;
        std::string nom;
    };
    // Takes the conversation from the agent for `qui`, with a note.
    void reprendre(const Client& client, const Membre& qui);
    // Gives the conversation back to the agent, with a note.
    void rendre(const Client& client, const Membre& qui);
    // Assigns the conversation to user `utilisateur_id` (named `nom`), or to nobody.
    void attribuer(const Client& client, std::optional<long long> utilisateur_id,
                   const std::string& nom);
    // Puts the conversation in shop `boutique_id`, or in none.
    void choisir_boutique(const Client& client, std::optional<long long> boutique_id);
    // The team opened the conversation: its unread count is cleared, and its
    // latest customer message marked read at Meta in the background (unless
    // read receipts are off). A database that cannot write leaves the count.
    void ouvrir(const Client& client);
    // A team member's reply (text, or an approved template): it takes the
    // conversation from the agent, or is assigned to its author when nobody
    // has it; it is stored at once (with its send under way when it goes
    // through Meta), then sent in the order of the customer's sends, retried
    // on a 5xx, a time-out or a dropped connection. A page waits for the
    // outcome a few seconds at most, the console shows the rest.
    EnvoiEquipe repondre(const Client& client, const std::string& texte, long long utilisateur_id,
                         const std::optional<ModeleAEnvoyer>& modele = {});
    // Sends a team message that failed again, as it was (template included).
    // Erreur introuvable for another message, invalide when it has not failed.
    std::shared_future<void> reessayer(long long message_id);
    // A file from the team (JPEG, PNG or PDF, its type read from its bytes)
    // with an optional caption: checked before anything changes, taken as
    // repondre takes, kept, stored as the team's message with its send under
    // way, then uploaded to Meta and sent as an image or document as
    // repondre sends. Erreur invalide with the French reason when the file
    // is refused, or when the conversation cannot receive it (not WhatsApp).
    EnvoiEquipe repondre_fichier(const Client& client, const std::string& octets,
                                 const std::string& nom, const std::string& legende,
                                 long long utilisateur_id);
    // The refusals of repondre_fichier about the file itself.
    static void verifier_fichier_equipe(const std::string& octets);
    // A customer's file whose fetch failed, fetched again in the background.
    // Erreur introuvable for another file.
    void reprendre_fichier(long long fichier_id);
    // Deletes the kept files older than the retention setting (their
    // messages stay); returns how many. Runs at start and at most daily
    // after that, from the daily backups' thread.
    int balayer_fichiers();
    // Forgets the Meta ids received over a month ago (Meta retries a
    // notification for a week). Daily, from the same thread.
    void oublier_ids_meta();
    // Where files are kept: "fichiers" beside the database.
    const std::filesystem::path& dossier_fichiers() const { return dossier_fichiers_; }
    // Pauses between the fetch attempts of one file; as many retries as pauses.
    void regler_pauses_fichiers(std::vector<std::chrono::milliseconds> pauses);
    // Longest time one fetch of a file may take.
    void regler_delai_fichier(std::chrono::milliseconds delai);
    // Pauses between attempts of one send; as many retries as pauses.
    void regler_pauses_envoi(std::vector<std::chrono::milliseconds> pauses);
    std::string message_attente(Instant quand) const;
    Json horaires_actuels() const;
    std::shared_ptr<const sources::Source> construire_source() const;

    // How old a message left without its turn by a crash or a stop may be
    // and still get it at the next start. Older ones go to the team with a
    // note: an automatic answer that late may no longer fit what the customer
    // did meanwhile (called, came by, wrote again).
    static constexpr std::chrono::minutes DELAI_REPRISE{15};
    // Returns once no background task is queued or running.
    void attendre_arriere_plan();
    // The program's stop, once the server has answered its requests: waits
    // up to `delai` for the turns running and drops those queued (the next
    // start takes them up). True when all ended in time.
    bool arreter(std::chrono::milliseconds delai);
    // A turn mostly waits on the model: enough threads that a burst of
    // customers is answered together, few enough to stay cheap.
    static constexpr std::size_t MAX_FILS = 64;

    std::shared_ptr<const sources::Source> source() const;
    std::shared_ptr<const sources::DemoSource> demo() const { return demo_; }
    std::shared_ptr<agent::Agent> agent() const { return agent_; }
    bool agent_actif() const;
    std::string source_nom() const;
    const Horloge& horloge() const { return horloge_; }
    store::Store& store() const { return *store_; }
    const Configuration& configuration() const { return *configuration_; }

  private:
    // Puts the configuration's source and profile in force; called by the
    // configuration after each change of the settings.
    void reconfigurer();
    // The turn for one stored customer message.
    struct Tour {
        long long message_id;
        Instant quand;      // when the message arrived
        std::string canal;  // the conversation's
    };
    // What follows a stored message: its turn, or the note for Meta's
    // account; after a repeated delivery, the turn its message still waits for.
    void apres_stockage(const Client& client, const store::Store::Arrivee& arrivee, Instant quand);
    // recevoir once the message is checked and its arrival time read.
    BilanTour traiter(const Client& client, const std::string& message, const std::string& canal,
                      const std::string& prenom, Instant quand);
    // The agent's turn: it decides from the history, the decision commits on
    // the conversation queue unless the team acted meanwhile, and the answer
    // is sent. Never silent: an unexpected failure ends in the fallback as a
    // model failure does.
    BilanTour tour(const Client& client, const Tour& t);
    agent::Decision decider(const Client& client, const Tour& t, const Json& h,
                            const std::string& attente);
    // Commits the decision on the conversation queue; nothing when the
    // database refused it (logged).
    std::optional<store::Store::IssueTour> conclure(const Client& client, const Tour& t,
                                                    const agent::Decision& decision,
                                                    const store::Store::Repere& depuis,
                                                    bool par_meta);
    // Queues the turn behind the customer's earlier turns; it is dropped
    // when an earlier turn answered the message, or the team has the
    // conversation by then.
    void tour_en_fond(const Client& client, long long message_id, Instant quand);
    // At start: the turns a crash or a stop left waiting (see DELAI_REPRISE).
    void reprendre_tours();
    // A message left too long without its turn goes to the team.
    void confier_a_l_equipe(const Client& client, long long message_id);
    // Queues `etape` on one of the customer's queues; a failure is logged.
    void en_fond(const Client& client, File file, std::function<void()> etape);
    // A reply takes the conversation from the agent, or is assigned to its
    // author when nobody has it. On the conversation queue.
    void prendre_pour_repondre(const Client& client, long long utilisateur_id);
    // A team message stored, its send queued: envoyer_equipe's steps.
    EnvoiEquipe envoyer_equipe(const Client& client, const std::string& texte,
                               long long utilisateur_id,
                               const std::optional<ModeleAEnvoyer>& modele);
    EnvoiEquipe envoyer_fichier_equipe(const Client& client, const std::string& octets,
                                       const std::string& nom, const std::string& legende,
                                       long long utilisateur_id);
    std::string message_attente(const Json& h, Instant quand) const;
    // Sends message `message_id`, retrying as regler_pauses_envoi says, and
    // stores the outcome: accepted with Meta's id, or failed with its note.
    // A message carrying a kept file (`fichier`) uploads it, then sends it.
    void expedier(const Client& client, long long message_id, const std::string& texte,
                  const std::optional<ModeleAEnvoyer>& modele,
                  const std::optional<store::Store::Fichier>& fichier = std::nullopt);
    std::shared_future<void> expedier_en_fond(
        const Client& client, long long message_id, const std::string& texte,
        const std::optional<ModeleAEnvoyer>& modele,
        const std::optional<store::Store::Fichier>& fichier = std::nullopt);
    // Uploads a kept file and sends it; returns Meta's message id.
    std::string expedier_fichier(const Client& client, const ReglagesMeta& lien,
                                 const std::string& texte, const store::Store::Fichier& f);
    // Waits `pause` before another attempt; false when the program stops.
    bool pause_avant_reprise(std::chrono::milliseconds pause);
    // Fetches file `fichier_id` in the background, on the customer's file
    // queue: a turn never waits for it.
    void telecharger_en_fond(const Client& client, long long fichier_id);
    // One fetch with its retries; the outcome is stored.
    void telecharger(long long fichier_id);
    // One attempt: media id -> address -> bytes, checked and kept.
    void telecharger_une_fois(const store::Store::Fichier& f, const ReglagesMeta& lien);
    // Marks Meta's message `meta_id` read (with "typing..." when `saisie`) in
    // the background; a failure is logged only.
    void signaler_lecture(const Client& client, const std::string& meta_id, bool saisie);

    std::shared_ptr<store::Store> store_;
    std::shared_ptr<const Configuration> configuration_;
    meta::ClientGraph graph_;
    Horloge horloge_;
    std::shared_ptr<const sources::Source> source_imposee_;
    std::shared_ptr<const sources::DemoSource> demo_;
    std::shared_ptr<agent::Agent> agent_;

    mutable std::mutex source_mutex_;
    std::shared_ptr<const sources::Source> source_;  // the current source (etat_app["source"])
    std::mutex pauses_mutex_;
    std::condition_variable pauses_cv_;
    bool arret_ = false;
    std::vector<std::chrono::milliseconds> pauses_envoi_{std::chrono::seconds(2),
                                                         std::chrono::seconds(8)};
    std::vector<std::chrono::milliseconds> pauses_fichiers_{std::chrono::seconds(10),
                                                            std::chrono::seconds(60)};
    std::chrono::milliseconds delai_fichier_{std::chrono::seconds(60)};
    std::filesystem::path dossier_fichiers_;

    // Last: their tasks and calls use the members above.
    FilesClient files_{MAX_FILS};
    std::unique_ptr<Configuration::Lecteur> lecteur_;
};

}  // namespace velk::app
