// Our messages sent through Meta: each send's state (en_cours, envoye,
// distribue, lu, echec) and what a retry needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class Envois : protected virtual Base {
  protected:
    Envois() {}

  public:
    using StatutEnvoi = store::StatutEnvoi;
    using Relance = store::Relance;
    static constexpr std::chrono::hours GARDE_STATUTS_EN_ATTENTE = store::GARDE_STATUTS_EN_ATTENTE;
    struct Envoi {
        long long message_id = 0;
        std::string etat, raison;
        Auteur auteur = Auteur::technicien;  // the message's
        // Failed by a stop before Meta answered: the customer may have it.
        bool incertain = false;

        bool operator==(const Envoi&) const = default;
    };
    // Stores a message to send with its state en_cours, in one transaction,
    // so a stop before the outcome leaves it to interrompre_envois. `modele`:
    // the template's call as JSON text, empty for a free-form text. `cite`:
    // the message it quotes (store/retouches.h: citable).
    long long ajouter_a_envoyer(const std::string& telephone, Auteur auteur,
                                const std::string& texte, std::optional<long long> utilisateur_id,
                                const std::string& modele = "", std::optional<long long> cite = {});
    // A send (again) under way: en_cours, Meta id and reason cleared.
    void envoi_commence(long long message_id);
    // Meta accepted the message and gave it `meta_id`. The statuses kept for
    // that id apply now: the failures for later among them (within
    // `relances_max` tries) are returned, their send back under way.
    std::vector<Relance> envoi_accepte(long long message_id, const std::string& meta_id,
                                       int relances_max = 0);
    // The send failed for `raison`, which the message's bubble shows (no
    // note besides it: the failure shows once). A failed answer of the
    // agent's (here, by a status, or by a stop) hands its conversation to the
    // team when the agent still has it.
    void envoi_echoue(long long message_id, const std::string& raison);
    // Sends left en_cours by a stop are failed for `raison` and marked
    // incertain (Meta may have taken them); returns how many. Never sent
    // again but by the team.
    int interrompre_envois(const std::string& raison);
    // The states of the conversation's `limite` latest sends, oldest first.
    std::vector<Envoi> envois(const std::string& telephone, long long limite = MAX_MESSAGES) const;
    // Ids of the conversations whose latest send failed.
    std::vector<long long> conversations_en_echec() const;
    // What a retry needs of a message.
    struct AEnvoyer {
        std::string telephone;
        Auteur auteur = Auteur::technicien;
        std::string texte, modele;
        std::optional<Envoi> envoi;  // absent when it was never sent through Meta
    };
    std::optional<AEnvoyer> a_envoyer(long long message_id) const;
    // Meta's id of a customer's message, when it came through Meta.
    std::optional<std::string> meta_id_recu(long long message_id) const;
    // Of the conversation's latest customer message: its time, and Meta's id
    // when it came through Meta. Nothing when the customer never wrote.
    struct DernierClient {
        long long message_id = 0;
        std::string cree, meta_id;
    };
    std::optional<DernierClient> dernier_client(const std::string& telephone) const;
};

}  // namespace velk::store
