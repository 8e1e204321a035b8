// Inbound side of the WhatsApp link: webhook signature check and reading of
// Meta's notifications into customer messages. Pure functions, any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/json.h"

namespace velk::meta {

// Numbers from which Meta itself writes to the business number; never answered.
inline constexpr std::array<std::string_view, 1> COMPTES_META = {"16465894168"};
bool est_compte_meta(std::string_view tel);

// French mention of each non-text message type, as it follows
// "[Le client a envoyé ". Any other type: "un message non textuel".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> LIBELLES_TYPES = {{
    {"image", "une photo"},
    {"video", "une vidéo"},
    {"audio", "un message vocal"},
    {"voice", "un message vocal"},
    {"document", "un document"},
    {"sticker", "un autocollant"},
    {"location", "une position"},
    {"contacts", "un contact"},
}};

// True when `entete` is "sha256=" + the lower-case hex HMAC-SHA256 of the raw
// body under `secret`. An empty secret or a missing header is never valid.
bool signature_valide(std::string_view corps, std::optional<std::string_view> entete,
                      std::string_view secret);

// A file a customer sent, as the notification names it; its bytes are
// fetched from Meta with `id`.
struct MediaWhatsApp {
    std::string id;
    std::string type;  // image, audio (voice notes too), video, document or sticker
    std::string mime;  // as the sender's phone declared it, parameters dropped
    std::string nom;   // a document's file name, possibly empty

    bool operator==(const MediaWhatsApp&) const = default;
};

// What a customer's message is: words to answer, or an event that starts
// no turn: a reaction to a message (its removal when `texte` is empty), an
// edit of one (`texte` its new text), its deletion, a new number or user id
// for the customer, or notes alone (Meta's errors for the notification).
enum class Nature { message, reaction, modification, suppression, changement_numero, notes };

// One customer message of a notification. The sender is known by `tel`,
// `user_id` or both, never by neither.
struct MessageWhatsApp {
    std::string id;      // Meta's id, which a repeated delivery carries again
    std::string tel;     // the sender's digits; empty when Meta withholds the number
    std::string texte;   // as sent (not trimmed); for a medium, its mention and caption
    std::string prenom;  // the sender's WhatsApp profile name, possibly empty
    std::optional<MediaWhatsApp> media{};  // for a file with a media id
    std::string user_id{};                 // the sender's business-scoped user id, possibly empty
    std::string username{};                // the sender's WhatsApp username, possibly empty
    long long horodatage = 0;  // when it was written (Unix seconds, Meta's); 0 when not given
    Nature nature = Nature::message;
    // Meta's id of the message it concerns: reacted to, edited or deleted,
    // or for a message, the one it quotes (a reply); possibly empty.
    std::string cible{};
    std::string nouveau_tel{}, nouvel_user_id{};  // a number change's new ids, possibly empty
    std::string position{};                       // a location's "latitude,longitude"
    std::vector<std::string> notes{};  // for the team only: the ad it came from, Meta's errors

    bool operator==(const MessageWhatsApp&) const = default;
};

// The customer messages of a notification, in order; those without a sender
// (neither a number nor a user id), and messages (Nature::message) with a
// blank text, are left out. A change's own `errors` come as notes on its
// first message, or as a Nature::notes entry for the customer its first
// status names. Changes for another phone_id
// are skipped when phone_id is not empty. Missing or mistyped members count as empty.
std::vector<MessageWhatsApp> extraire_messages(const Json& charge, std::string_view phone_id = "");

// What Meta says it bills for a message, as a status carries it
// (`pricing`); texts cut to 40 code points, empty when not given.
struct TarifWhatsApp {
    std::string categorie;  // service, utility, marketing, authentication...
    std::string type;       // regular, free_customer_service, free_entry_point...
    std::string modele;     // the pricing model: PMP (per message), CBP before it
    bool facturable = false;

    bool operator==(const TarifWhatsApp&) const = default;
};

// What Meta reports about a message we sent.
struct StatutWhatsApp {
    std::string id;         // Meta's id of our message
    std::string statut;     // sent, delivered, read or failed
    std::string raison;     // for failed: the French reason with its code (raison_echec)
    std::string tel{};      // the recipient's digits, possibly empty
    std::string user_id{};  // the recipient's business-scoped user id, possibly empty
    long long code = 0;     // for failed: Meta's error code, 0 when none
    std::optional<TarifWhatsApp> tarif{};  // when the status carries a category

    bool operator==(const StatutWhatsApp&) const = default;
};

// The statuses of a notification, in order; those without an id or with
// another status are left out. Changes for another phone_id are skipped as
// for messages.
std::vector<StatutWhatsApp> extraire_statuts(const Json& charge, std::string_view phone_id = "");

// The French notes of the `errors` of changes that name no customer (no
// message, no status with a recipient): the team reads them in the log.
std::vector<std::string> erreurs_sans_client(const Json& charge, std::string_view phone_id = "");

// The phone_number_id of each change addressed to another number than
// phone_id, in order (a missing one counts as empty); none when phone_id is
// empty. Such changes are skipped by the two readings above: the team is
// told of them, since a wrong number id silently loses every message.
std::vector<std::string> autres_numeros(const Json& charge, std::string_view phone_id);

}  // namespace velk::meta
