// Sends to Meta: the agent's answers and the team's messages, texts,
// templates and files, in the order they were stored, on the customer's
// send queue. Each send is recorded as under way before it starts, retried
// on a 5xx, a time-out or a dropped connection, and its outcome stored:
// accepted with Meta's id, or failed with a note the team reads.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commun/client.h"
#include "pipeline/moyens.h"
#include "store/store.h"

namespace velk::pipeline {

struct ReglagesMeta;

// An approved template to send: its filled body is what the team reads.
struct ModeleAEnvoyer {
    std::string nom, langue;
    std::vector<std::string> parametres;
};

// A team member's message stored, and its send: `fin` is ready once the
// outcome is stored (or the send was dropped by a stop).
struct EnvoiEquipe {
    long long message_id = 0;
    std::shared_future<void> fin;
};

class Envois {
  public:
    explicit Envois(const Moyens& moyens) : m_(moyens) {}

    // Sends message `message_id` now, on the caller's thread, with its
    // retries, and stores the outcome. A message carrying a kept file
    // (`fichier`) uploads it, then sends it.
    void expedier(const Client& client, long long message_id, const std::string& texte,
                  const std::optional<ModeleAEnvoyer>& modele,
                  const std::optional<store::Store::Fichier>& fichier = std::nullopt);
    // The same, queued on the customer's send queue.
    std::shared_future<void> en_fond(const Client& client, long long message_id,
                                     const std::string& texte,
                                     const std::optional<ModeleAEnvoyer>& modele,
                                     const std::optional<store::Store::Fichier>& fichier = {});
    // A team message stored (its send under way when it goes through Meta),
    // its send queued; quoting message `cite` when given. `canal`: the
    // conversation's, as the caller read it.
    EnvoiEquipe equipe(const Client& client, Canal canal, const std::string& texte,
                       long long utilisateur_id, const std::optional<ModeleAEnvoyer>& modele,
                       std::optional<long long> cite = {});
    // A team file checked by verifier_fichier_equipe, kept and stored with
    // its send under way, its send queued. Erreur invalide when the
    // conversation (channel `canal`) is not a WhatsApp one.
    EnvoiEquipe fichier_equipe(const Client& client, Canal canal, const std::string& octets,
                               const std::string& nom, const std::string& legende,
                               long long utilisateur_id);
    // The refusals of a team file about the file itself.
    static void verifier_fichier_equipe(const std::string& octets);
    // Sends a failed message of the team's or the agent's again, as it was
    // (template included).
    // Erreur introuvable for another message, invalide when it has not failed.
    std::shared_future<void> reessayer(long long message_id);
    // A send that a status reported failed for later (store/base.h), back
    // under way: sent again on the customer's send queue after the pause of
    // its try (the pauses for later, growing). A stop during the pause
    // leaves it under way, for the next start to fail.
    void relancer(const store::Relance& relance);
    // How many times a send failed for later by a status goes again: one
    // try per pause for later.
    int relances_max() const;
    // Sends cut short by a stop may or may not have reached Meta: they are
    // failed for the team to decide. At start.
    void interrompus();
    // Pauses between attempts of one send; as many retries as pauses.
    void regler_pauses(std::vector<std::chrono::milliseconds> pauses);
    // The same for the codes Meta asks to retry later (meta::plus_tard), growing.
    void regler_pauses_plus_tard(std::vector<std::chrono::milliseconds> pauses);

  private:
    // Uploads a kept file and sends it; returns Meta's message id.
    std::string expedier_fichier(const Client& client, const ReglagesMeta& lien,
                                 const std::string& texte, const store::Store::Fichier& f);
    struct PausesEssais {
        std::vector<std::chrono::milliseconds> panne, plus_tard;
    };
    PausesEssais pauses() const;

    const Moyens& m_;
    mutable std::mutex pauses_mutex_;  // guards pauses_; taken alone
    // A rate limit lifts within minutes: about four of them in all, then the
    // team decides.
    PausesEssais pauses_{{std::chrono::seconds(2), std::chrono::seconds(8)},
                         {std::chrono::seconds(10), std::chrono::seconds(30),
                          std::chrono::seconds(60), std::chrono::seconds(120)}};
};

}  // namespace velk::pipeline
