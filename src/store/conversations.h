// Conversations, their messages and their events: what the console lists
// and shows, and the team's changes of a conversation's state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commun/client.h"
#include "commun/etats.h"
#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

// A conversation's row, with the names of the user and the shop it points to.
struct Conversation {
    long long id = 0;
    std::string telephone;
    std::optional<std::string> prenom;
    EtatConversation etat = EtatConversation::agent;
    std::optional<std::string> motif, resume;
    std::optional<Urgence> urgence;
    std::optional<long long> attribue_a, boutique_id;
    long long non_lus = 0;
    Canal canal = Canal::simulateur;
    std::string maj;
    std::optional<std::string> attribue_nom, boutique;
    // The customer's business-scoped user id and WhatsApp username, when known.
    std::optional<std::string> user_id{}, username{};

    bool operator==(const Conversation&) const = default;
};

class Conversations : protected virtual Base {
  protected:
    Conversations() {}

  public:
    // A conversation's key is its customer's number, or their user id while
    // no number is known; every read and write of the store takes that key.
    // The conversation of a key, created when missing; found by its user id too.
    Conversation conversation(const std::string& telephone);
    // The same when it exists, never written: what a page that only shows reads.
    std::optional<Conversation> trouver_conversation(const std::string& telephone) const;
    // The id of the key's conversation, created when missing. It never
    // changes, even when a conversation known by a user id learns its number.
    long long id_conversation(const std::string& cle);
    // The customer whose number or user id is `cle`, with both ids as stored;
    // Client(cle) when no conversation has it.
    Client client(const std::string& cle) const;
    // At most MAX_CONVERSATIONS records with `dernier`; team conversations
    // first, then most recent `maj`. filtre: toutes, equipe, agent, non_lues,
    // miennes (needs utilisateur_id). boutique_id 0 counts as none.
    Json conversations(const std::string& recherche = "", const std::string& filtre = "toutes",
                       std::optional<long long> utilisateur_id = {},
                       std::optional<long long> boutique_id = {}) const;
    // Sets the allowed fields present in `champs` (etat, canal, motif, prenom,
    // resume, non_lus, urgence, attribue_a, boutique_id; others are ignored,
    // Json null writes NULL; an object or array is refused with
    // Erreur (invalide)) and always `maj`. Creates nothing.
    void maj_conversation(const std::string& telephone, const Json& champs);
    void _evenement(const std::string& telephone, const std::string& type,
                    std::optional<std::string> motif = {},
                    std::optional<long long> utilisateur_id = {});
    // A `note`, when not empty, is stored as a "systeme" message in the same
    // transaction as the change it tells of: never one without the other.
    // Event `reprise` with a user (and assignment), `transfert` without.
    void passer_a_humain(const std::string& telephone, const std::string& motif,
                         const std::string& resume, Urgence urgence,
                         std::optional<long long> utilisateur_id = {},
                         const std::string& note = "");
    // Back to `agent`, hand-off fields and assignment cleared, event `rendu`.
    void rendre_a_agent(const std::string& telephone, std::optional<long long> utilisateur_id = {},
                        const std::string& note = "");
    // Assigns the conversation (created when missing) to a user, or to nobody.
    void attribuer(const std::string& telephone, std::optional<long long> utilisateur_id,
                   const std::string& note = "");
    // Stores one message; `client` raises non_lus, `technicien` journals
    // `reponse_equipe`. Returns the message id.
    long long ajouter(const std::string& telephone, Auteur auteur, const std::string& texte,
                      std::optional<long long> utilisateur_id = {});
    // The `limite` most recent messages with id > apres_id, oldest first
    // (none for a negative limite: the read stays bounded), each with the
    // author and text of the message it quotes (cite_auteur, cite_texte)
    // and its edit, deletion and location (store/retouches.h).
    Json messages(const std::string& telephone, long long apres_id = 0,
                  long long limite = MAX_MESSAGES) const;
    // non_lus = 0; leaves `maj` alone and creates nothing.
    void marquer_lu(const std::string& telephone);
    // Since when the customer of each conversation with the team waits for a
    // person (id -> "%Y-%m-%d %H:%M:%S"): the first customer message after
    // the team's last reply, or the hand-off when the team has not replied
    // since. A conversation whose customer has had the team's answer does
    // not wait. Covers the MAX_CONVERSATIONS team conversations changed last.
    std::map<long long, std::string> attentes() const;
};

}  // namespace velk::store
