// How the console pages show conversation and message records: labels and
// flags prepared here so that templates stay logic-less. The records keep
// every field they came with; the page-only fields are added beside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commun/json.h"
#include "commun/temps.h"

namespace velk::store {
struct Conversation;
}

namespace velk::pages {

// A conversation as templates, page scripts and the JSON endpoints see it:
// the row's columns in the table's order, then attribue_nom and boutique;
// absent values are null.
Json conversation_json(const store::Conversation& c);

// Who wrote a message, as the console names them: the customer's first name
// (else "Client"), "Agent", "Message d'attente", the team member's name (else
// "Équipe"), or "Note".
std::string libelle_auteur(std::string_view auteur, const std::string& prenom,
                           const std::string& utilisateur);

// A stored time as the console shows it, seen from `maintenant`: "14:05"
// today, "hier 14:05", "10/03 14:05" this year, "10/03/2024 14:05" before;
// other text is returned as it is.
std::string horodatage_court(const std::string& cree, Instant maintenant);

// Who writes, as the team reads it, from a conversation's key and username:
// "+<number>", "+<number> · <username>", the username alone while WhatsApp
// withholds the number, else SANS_NUMERO.
inline constexpr std::string_view SANS_NUMERO = "Client WhatsApp sans numéro";
std::string identite_affichee(const std::string& cle, const std::string& username);

// A conversation or list record with: nom_affiche, telephone_affiche,
// est_humain, haute, simulateur, motif_libelle, a_non_lus, maj_court, apercu (the
// list's latest words, "Agent : …" when not the customer's) and, given the
// list query, lien (its page keeping that query).
Json vue_conversation(Json rec, Instant maintenant, const std::string& requete_liste = "");

// Marks of a message as the console shows them.
inline constexpr std::string_view MENTION_MODIFIE = "modifié";
inline constexpr std::string_view MENTION_SUPPRIME = "supprimé par le client";
// The quoted message shown above a reply, in code points.
inline constexpr std::size_t MAX_CITATION = 200;

// A message record with: classe (the author code), auteur_libelle, cree_court,
// envoi (vue_envoi, null for a message never sent through Meta), cite (the
// message a reply quotes: auteur_libelle and texte, else null), carte (a
// location's map link, else null), retouche (MENTION_MODIFIE,
// MENTION_SUPPRIME or null), original (the text before an edit, else null),
// reactions (as vue_marque gives them; empty until joindre_marques) and
// whatsapp (the conversation's channel is WhatsApp).
Json vue_message(Json rec, const Json& conv, Instant maintenant, const Json& envoi = nullptr);

// A map of a location stored as "latitude,longitude"; empty for anything else.
std::string lien_carte(const std::string& position);

// A message's marks (store::Retouches::marques) as the page redraws them:
// id, texte, retouche, original, and reactions, each {auteur, emoji, qui}.
Json vue_marque(const Json& marque, const Json& conv);
// Gives the messages the reactions of `marques` (vue_marque's) with their ids.
void joindre_marques(Json& messages, const Json& marques);

// The delivery state of a sent message as the page shows it: id, etat,
// libelle, raison, coches ("✓", "✓✓" or empty), lu, echec, incertain (failed
// by a stop before Meta answered: maybe delivered), en_cours and reessayer (a
// failed message of the team's or the agent's may be sent again).
Json vue_envoi(long long message_id, const std::string& etat, const std::string& raison,
               const std::string& auteur, bool incertain = false);

// The 24-hour window of free-form replies, counted from the customer's last
// message (`dernier`, a stored time; none: closed): ouverte, and libelle,
// e.g. "Réponse libre possible encore 3 h 12" or "Fenêtre de 24 h fermée".
Json vue_fenetre(const std::optional<std::string>& dernier, Instant maintenant);

// An approved template's name as a title: "rappel_reparation" -> "Rappel reparation".
std::string titre_modele(std::string nom);

// The empty message and delivery state that the page's <template>s are drawn
// from (modele_message, modele_envoi): page scripts clone them to draw a
// message, so that its markup exists once. The delivery model carries every
// part (failure, retry); a script removes those a message has not.
Json modeles_de_message();

// What a script checks before uploading a team file, and the texts it shows:
// max_photo and max_pdf in bytes, refus_type, photo_lourde, pdf_lourd,
// mention_photo and mention_document ("{nom}" stands for the file's name).
Json envoi_fichiers_equipe();

}  // namespace velk::pages
