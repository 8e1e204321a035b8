// The intake: customers' messages as they arrive, each Meta id once, with
// the delivery statuses that come with them; and the agent's turns they wait
// for, ended with the turn's decision.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commun/client.h"
#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

class Reception : protected virtual Base {
  protected:
    Reception() {}

  public:
    // A customer's message as it arrives. With `meta_id`, a message whose id
    // was already recorded (a delivery repeated by Meta, even after a
    // restart) stores nothing. With `tour`, a message whose conversation is
    // with the agent is also recorded as waiting for its turn, until
    // its turn ends.
    // A file to fetch from Meta, recorded with its message (etat attente).
    struct FichierRecu {
        std::string media_id, type, mime, nom;
    };
    // What a delivery brings: a customer's message, or an event that stores
    // no message of its own and starts no turn: a reaction to the message
    // Meta knows as `cible` (`texte` its emoji, empty to take it away), an
    // edit of it (`texte` its new text, the first one kept as `original`), its
    // deletion, a number change (`nouveau_tel`, `nouvel_user_id`), or notes.
    enum class Evenement { message, reaction, modification, suppression, changement_numero, notes };
    // The sender is known by `telephone`, `user_id` or both: a message
    // carrying both links them on its conversation, so that a later one
    // carrying either finds it.
    struct Recu {
        std::string telephone, texte, prenom;
        bool whatsapp = false;
        std::string meta_id;
        bool tour = false;
        std::optional<FichierRecu> fichier{};
        std::string user_id{}, username{};
        // When the customer wrote it, as WhatsApp says ("%Y-%m-%d %H:%M:%S");
        // empty: when it arrived. Shown and counted for the 24-hour window;
        // statistics and exports keep the arrival.
        std::string ecrit{};
        Evenement evenement = Evenement::message;
        std::string cible{};  // for a message: Meta's id of the one it quotes
        std::string nouveau_tel{}, nouvel_user_id{};
        std::string position{};            // a location's "latitude,longitude"
        std::vector<std::string> notes{};  // stored as system notes after it
    };
    struct Arrivee {
        long long id = 0;  // the message's; 0 for a repeated delivery
        // The conversation's, once the message is stored.
        EtatConversation etat = EtatConversation::agent;
        Canal canal = Canal::simulateur;
        bool tour = false;         // recorded as waiting for the agent's turn
        long long fichier_id = 0;  // the file recorded with it, if any
        // A repeated delivery of a message still waiting for its turn: that
        // message. Its first delivery may have been refused after its commit
        // (the sync failed), its turn never run.
        long long tour_a_reprendre = 0;
        Client client{};  // the conversation's customer, both ids as stored
        bool doublon() const { return id == 0; }
    };
    // One delivery's messages, stored together or not at all: the conversation
    // found or created (its channel set to WhatsApp when `whatsapp`, `prenom`
    // given when it has none and is not empty), then the message stored as
    // ajouter(telephone, "client", texte) does. recevoir(Livraison) is with
    // the delivery statuses, below.
    using Livraison = std::vector<Recu>;
    // One message as a delivery of its own.
    Arrivee recevoir(const Recu& recu);
    Arrivee recevoir(const std::string& telephone, const std::string& texte, bool whatsapp,
                     const std::string& prenom);
    // Customer messages waiting for their turn, oldest first, with the time
    // they were stored.
    struct TourEnAttente {
        long long message_id;
        std::string telephone, recu;
    };
    std::vector<TourEnAttente> tours_en_attente() const;
    // The next turn due: the oldest waiting turn whose conversation is not
    // in `occupees` (those with a turn under way) and whose message is not
    // in `ecartes`; nothing when none is.
    struct TourDu {
        long long message_id = 0, conversation_id = 0;
        Client client{};    // both ids as stored
        std::string ecrit;  // when the customer wrote it ("%Y-%m-%d %H:%M:%S")
    };
    std::optional<TourDu> prochain_tour(const std::vector<long long>& occupees,
                                        const std::vector<long long>& ecartes) const;
    // Whether message `message_id` still waits for its turn.
    bool tour_attendu(long long message_id) const;
    // Ends the turns of `telephone` up to message `jusqu_a`, with no answer
    // (the team has the conversation, or a stop left it too long).
    void terminer_tours(const std::string& telephone, long long jusqu_a);
    // Where a conversation stood when an agent's turn began: the latest ids
    // of its messages and events. An answer commits only if the team did
    // nothing after it.
    struct Repere {
        long long message = 0, evenement = 0;
    };
    Repere repere(const std::string& telephone) const;
    // What an agent's turn decided, to commit in one transaction.
    using Transfert = store::Transfert;
    struct ConclusionAgent {
        Auteur auteur = Auteur::agent;  // agent, or automatique for the fallback's text
        std::string texte;              // the answer; empty: none
        bool a_envoyer = false;         // the answer's send through Meta starts with it
        std::optional<Transfert> transfert;
        std::optional<std::string> prenom;  // read from the repair file
        Repere depuis;                      // where the conversation stood at the turn's start
        // Stored instead of the answer and the hand-off when the team took
        // over, answered or gave back since `depuis`: the team's action wins.
        std::string note_si_devancee;
    };
    struct IssueTour {
        long long reponse = 0;  // the answer's id; 0 when none was stored
        bool devancee = false;  // the team acted during the turn: nothing to send
    };
    // Ends the turns of `telephone` up to `jusqu_a` with the agent's
    // decision: the first name, then (unless the team acted since
    // `c.depuis`) the hand-off when the conversation is still the agent's,
    // and the answer with its send under way; all in one transaction.
    IssueTour conclure_tour(const std::string& telephone, long long jusqu_a,
                            const ConclusionAgent& c);
    // Forgets Meta ids recorded before `avant` ("%Y-%m-%d %H:%M:%S").
    void oublier_recus_meta(const std::string& avant);
    // A delivery and the delivery statuses that came with it, in one write:
    // ahead of the other writes waiting, with which it shares a commit (the
    // writer's queue). A refusal (ErreurBase: a message refused, a full
    // disk, an I/O error, busy past the wait) is thrown and leaves nothing.
    // A status moves its message's state forward only (en_cours, envoye,
    // distribue, lu; echec from any state before lu, and nothing leaves echec
    // but a new attempt). A status for an id not stored yet is kept for
    // GARDE_STATUTS_EN_ATTENTE and applied when envoi_accepte stores that id:
    // Meta may report on a send before its answer to it is committed here.
    std::vector<Arrivee> recevoir(const Livraison& livraison,
                                  const std::vector<store::StatutEnvoi>& statuts = {});
    // The same, with the sends that the statuses reported failed for later
    // and that go again (within `relances_max` tries each, store/base.h).
    struct Notification {
        std::vector<Arrivee> arrivees;
        std::vector<Relance> relances;
    };
    Notification recevoir_notification(const Livraison& livraison,
                                       const std::vector<store::StatutEnvoi>& statuts,
                                       int relances_max);

  private:
    // A sender's conversation and both ids as stored (store/identites.cpp).
    struct Identite {
        long long conversation = 0;  // 0 when none was found nor created
        Client client;
    };
    // A conversation as a merge sees it.
    struct Fiche {
        long long id = 0;
        Client client;  // both ids as stored
        std::string username;
    };
    // The conversation whose `colonne` (telephone or user_id) is `valeur`.
    static std::optional<Fiche> _fiche(Connexion& cx, const char* colonne,
                                       const std::string& valeur);
    // The conversation of a sender known by a number, a user id or both,
    // found (or, with `creer`, created), the ids linked on it. A
    // conversation known by its user id only takes the number as its key
    // once given; its user id still finds it. A number and a user id that
    // each have a conversation, neither knowing the other id, are merged
    // into the older one.
    Identite _identifier(Connexion& cx, const std::string& tel, const std::string& user_id,
                         const std::string& maj, bool creer);
    // Merges two conversations of one customer into the older, in the
    // caller's transaction; returns its id.
    long long _fusionner(Connexion& cx, const Fiche& a, const Fiche& b);
    // One customer's message, in the caller's transaction.
    Arrivee _recevoir(Connexion& cx, const Recu& recu);
    // What an event does to the conversation `qui` is with (store/retouches.cpp):
    // the message it touched or the note it left, 0 when none.
    long long _retoucher(Connexion& cx, long long conv, const Recu& recu, Client& qui);
    long long _changer_numero(Connexion& cx, long long conv, const Recu& recu, Client& qui);
    // The changes recorded from `depuis` on that name no conversation are `cle`'s.
    void _nommer_changements(std::size_t depuis, const std::string& cle);
    // The arrival of a repeated delivery of Meta's `meta_id`.
    Arrivee _deja_recu(Connexion& cx, const std::string& meta_id);
    // The turns of conversation `conv` up to `jusqu_a` end, in the caller's transaction.
    static void _terminer_tours(Connexion& cx, long long conv, long long jusqu_a);
    // Whether the team replied, took over or gave back after `r`.
    static bool _devancee(Connexion& cx, long long conv, const Repere& r);
};

}  // namespace velk::store
