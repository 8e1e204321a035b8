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
#include "pipeline/envois.h"
#include "pipeline/fichiers_recus.h"
#include "pipeline/files_client.h"
#include "pipeline/lectures.h"
#include "pipeline/moyens.h"
#include "pipeline/ordonnanceur.h"
#include "pipeline/propositions.h"
#include "pipeline/reception.h"
#include "pipeline/tours.h"
#include "store/store.h"

namespace velk::agent {
class Agent;
}  // namespace velk::agent
namespace velk::sources {
class Source;
class DemoSource;
}  // namespace velk::sources

namespace velk::pipeline {

// The number of a console URL or simulator message: its digits, 8 to 15 of
// them; otherwise Erreur invalide "Numéro invalide".
std::string _tel(std::string_view texte);
// The key of a console URL: a customer's user id as it is, else _tel's number.
std::string _cle(std::string_view texte);

class Pipeline {
  public:
    using ModeleAEnvoyer = pipeline::ModeleAEnvoyer;
    using EnvoiEquipe = pipeline::EnvoiEquipe;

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

    // ---- customers' messages (pipeline/reception.h) ----
    BilanTour recevoir(const Client& client, const std::string& texte,
                       Canal canal = Canal::simulateur, const std::string& prenom = "") {
        return reception_.recevoir(client, texte, canal, prenom);
    }
    void recevoir_whatsapp(const std::vector<meta::MessageWhatsApp>& messages,
                           const std::vector<meta::StatutWhatsApp>& statuts = {}) {
        reception_.recevoir_whatsapp(messages, statuts);
    }
    // Daily, from the daily backups' thread.
    void oublier_ids_meta() { reception_.oublier_ids_meta(); }

    // ---- the team's actions (pipeline/equipe.cpp) ----
    // Runs `action` on the customer's conversation queue: never beside
    // another change of the conversation, nor beside a turn's commit.
    void pour_client(const Client& client, const std::function<void()>& action);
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
    // The team opened conversation `conv`, as the page read it: its unread
    // count is cleared, and its latest customer message marked read at Meta
    // in the background (unless read receipts are off). Returns `conv` as
    // it then is; a database that cannot write leaves the count.
    store::Conversation ouvrir(const Client& client, store::Conversation conv);
    // A team member's reply (text, or an approved template): it takes the
    // conversation from the agent, or is assigned to its author when nobody
    // has it; it is stored at once (with its send under way when it goes
    // through Meta), then sent in the order of the customer's sends, retried
    // on a 5xx, a time-out or a dropped connection. A page waits for the
    // outcome a few seconds at most, the console shows the rest.
    // `cite`: one of the customer's messages that the reply quotes, shown
    // above it on WhatsApp; Erreur introuvable for another message.
    EnvoiEquipe repondre(const Client& client, const std::string& texte, long long utilisateur_id,
                         const std::optional<ModeleAEnvoyer>& modele = {},
                         std::optional<long long> cite = {});
    // A team member's reaction (an emoji; empty takes it away) on message
    // `message_id`: shown at once, then sent in the order of the customer's
    // sends; refused by Meta, it is taken back with a note saying why. The
    // future is ready once Meta answered. Erreur invalide for a text that is
    // no emoji, a message that never went through Meta, or WhatsApp not set up.
    std::shared_future<void> reagir(const Client& client, long long message_id,
                                    const std::string& emoji, long long utilisateur_id);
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
    static void verifier_fichier_equipe(const std::string& octets) {
        Envois::verifier_fichier_equipe(octets);
    }
    // A reply drafted by the assistant for `utilisateur_id` (pipeline/propositions.h):
    // returned to them, never sent, never changing the conversation.
    Propositions::Issue proposer_reponse(const Client& client, long long utilisateur_id) {
        return propositions_.proposer(client, utilisateur_id);
    }
    // Tells the customer that their repair `reference` is ready
    // (pipeline/avis_pret.h): the repair is read again from the current
    // source for the conversation's number, then the chosen template goes
    // out with its parameters filled, or its text as a free reply while the
    // 24-hour window is open, as the team's reply from `utilisateur_id`; the
    // notice is recorded with it. Erreur invalide (a French sentence) when no
    // template is chosen or approved, the repair is not ready, a field is
    // missing, the conversation is not on WhatsApp or the customer was
    // already told; introuvable for a repair not in the file; indisponible
    // when the source cannot answer.
    EnvoiEquipe prevenir_pret(const Client& client, const std::string& reference,
                              long long utilisateur_id);
    // Sends a failed message of the team's or the agent's again, as it was
    // (template included).
    // Erreur introuvable for another message, invalide when it has not failed.
    std::shared_future<void> reessayer(long long message_id) {
        return envois_.reessayer(message_id);
    }
    // A customer's file whose fetch failed, fetched again in the background.
    // Erreur introuvable for another file.
    void reprendre_fichier(long long fichier_id) { fichiers_recus_.reprendre(fichier_id); }

    // ---- files, sends and turns: settings and upkeep ----
    // Deletes the kept files older than the retention setting (their
    // messages stay); returns how many. Runs at start and at most daily
    // after that, from the daily backups' thread.
    int balayer_fichiers() { return fichiers_recus_.balayer(); }
    // Where files are kept: "fichiers" beside the database.
    const std::filesystem::path& dossier_fichiers() const { return moyens_.dossier_fichiers; }
    void regler_pauses_fichiers(std::vector<std::chrono::milliseconds> pauses) {
        fichiers_recus_.regler_pauses(std::move(pauses));
    }
    void regler_delai_fichier(std::chrono::milliseconds delai) {
        fichiers_recus_.regler_delai(delai);
    }
    void regler_pauses_envoi(std::vector<std::chrono::milliseconds> pauses) {
        envois_.regler_pauses(std::move(pauses));
    }
    void regler_pauses_plus_tard(std::vector<std::chrono::milliseconds> pauses) {
        envois_.regler_pauses_plus_tard(std::move(pauses));
    }
    // The longest wait for the agent (Tours::DELAI_TOUR by default).
    void regler_delai_tour(std::chrono::milliseconds delai) { tours_.regler_delai(delai); }
    std::string message_attente(Instant quand) const { return tours_.message_attente(quand); }
    Json horaires_actuels() const;
    std::shared_ptr<const sources::Source> construire_source() const;

    static constexpr std::chrono::minutes DELAI_REPRISE = Tours::DELAI_REPRISE;
    // Returns once no background task is queued or running, and no turn is due.
    void attendre_arriere_plan();
    // The program's stop, once the server has answered its requests: waits
    // up to `delai` for the turns running and leaves those due (the next
    // start takes them up). True when all ended in time.
    bool arreter(std::chrono::milliseconds delai);
    // A turn mostly waits on the model: enough workers that a burst of
    // customers is answered together, few enough to stay cheap. The
    // customers' queues have as many threads again.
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
    // A reply takes the conversation from the agent, or is assigned to its
    // author when nobody has it. On the conversation queue. Returns the
    // conversation's channel.
    Canal prendre_pour_repondre(const Client& client, long long utilisateur_id);
    std::shared_ptr<agent::Agent> creer_agent(std::shared_ptr<agent::Agent> agent) const;

    std::shared_ptr<store::Store> store_;
    std::shared_ptr<const Configuration> configuration_;
    meta::ClientGraph graph_;
    Horloge horloge_;
    std::shared_ptr<const sources::Source> source_imposee_;
    std::shared_ptr<const sources::DemoSource> demo_;
    mutable std::mutex source_mutex_;                // guards source_; taken alone
    std::shared_ptr<const sources::Source> source_;  // the current source (etat_app["source"])
    std::shared_ptr<agent::Agent> agent_;
    Pauses pauses_;

    // The parts, on the means they share; the queues' tasks use them all.
    Moyens moyens_;
    Lectures lectures_{moyens_};
    Envois envois_{moyens_};
    FichiersRecus fichiers_recus_{moyens_};
    Tours tours_{moyens_, *agent_, envois_, lectures_};
    Reception reception_{moyens_, tours_, ordonnanceur_, fichiers_recus_, envois_};
    Propositions propositions_{moyens_, *agent_};

    // Last: their tasks and calls use the members above, and the turns'
    // workers use the queues.
    FilesClient files_{MAX_FILS, *store_};
    Ordonnanceur ordonnanceur_{
        *store_, MAX_FILS,
        [this](const store::Store::TourDu& t, Ordonnanceur::Arrivee a) { tours_.du(t, a); }};
    std::unique_ptr<Configuration::Lecteur> lecteur_;
};

}  // namespace velk::pipeline
