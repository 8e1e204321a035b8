// What happens to a message after it is stored: the reactions each side
// shows on it, the customer's edits and deletions, and the message a reply
// quotes. The customer's come with a delivery (store/reception.h); the
// team's reactions and quotes are written here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"
#include "store/base.h"

namespace velk::store {

// The message of conversation `conv` that Meta knows by `meta_id`, received
// or sent; 0 when there is none. On the caller's connection.
long long message_de_meta(Connexion& cx, long long conv, std::string_view meta_id);

class Retouches : protected virtual Base {
  protected:
    Retouches() {}

  public:
    // The marks of the conversation's latest messages, newest first, at most
    // MAX_MESSAGES: each message edited, deleted or reacted to, as
    // {id, texte, original, modifie, supprime, reactions}, `reactions` a
    // list of {auteur, emoji, utilisateur} (client first).
    Json marques(const std::string& telephone) const;
    // Meta's id of message `message_id` of the conversation, received or
    // sent; none for another conversation's, or one that never went through Meta.
    std::optional<std::string> meta_id_message(const std::string& telephone,
                                               long long message_id) const;
    // Meta's id of the message that message `message_id` quotes, if any.
    std::optional<std::string> meta_id_cite(long long message_id) const;
    // Whether message `message_id` is one of the conversation's customer
    // messages, which the team may quote.
    bool citable(const std::string& telephone, long long message_id) const;
    // The team's reaction on message `message_id` of the conversation: set,
    // or taken away when `emoji` is empty. Returns the emoji it replaced
    // (empty when none), so that a refused send can put it back.
    std::string reagir(const std::string& telephone, long long message_id, const std::string& emoji,
                       std::optional<long long> utilisateur_id);
};

}  // namespace velk::store
