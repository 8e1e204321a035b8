// The conversation console: list, conversation page, JSON endpoints and actions.
#pragma once

#include "pages/contexte.h"

namespace velk::store {
class Store;
}

namespace velk::pages {

// The counters of /api/etat: customers waiting for a person (store's
// attentes), the urgent ones among them, unread messages.
Json compteurs(const store::Store& store);

void conversations(Contexte& ctx, Echange& e);
void conversation(Contexte& ctx, Echange& e);
// GET /api/conversations: the list's records, each as vue_conversation gives it
// (its link keeps the request's list query), those whose customer waits for a
// person first (the urgent ones first among them), with "attend_depuis" and
// "attente" ("attend depuis 12 min") for those.
void api_conversations(Contexte& ctx, Echange& e);
// GET /api/conversations/ligne/<tel>, with the list's query: one changed row
// instead of the whole list, {"ligne": the row as /api/conversations has it,
// or null when the query no longer lists it; "avant": the number of the row
// it comes before, null at the end}.
void api_ligne_conversation(Contexte& ctx, Echange& e);
void api_etat(Contexte& ctx, Echange& e);
// GET /api/c/<tel>/messages[?apres=<id>]: {"conv", "messages", "envois",
// "fichiers", "marques"}, as vue_conversation (with fenetre), vue_message,
// vue_envoi and vue_marque give them; envois holds the states of the latest
// sends and marques the reactions, edits and deletions of the latest
// messages, shown messages included. Polling does
// not mark the conversation read.
void api_messages(Contexte& ctx, Echange& e);
// The team's reply (texte; cite: the id of a customer message it quotes):
// stored at once, sent in the background; the answer waits for the send a
// few seconds at most.
// The actions below answer a script that asks for JSON (Accept) with
// {"conv"} as vue_conversation gives it (with fenetre), instead of the
// redirect; repondre adds "message": the stored reply as vue_message gives
// it, with its delivery state.
void repondre(Contexte& ctx, Echange& e);
// POST /c/<tel>/fichier (multipart: fichier, nom, legende): a photo or PDF
// sent as a reply, answered as repondre; a refused file gets 400 with its
// French reason.
void envoyer_fichier(Contexte& ctx, Echange& e);
// POST /c/<tel>/modele: an approved template (nom, langue, p1..pN) sent as a reply.
void envoyer_modele(Contexte& ctx, Echange& e);
// POST /c/<tel>/proposer: a reply drafted by the assistant for the person
// who asks, never sent: {"proposition": its id, "texte"}, or {"erreur"} with
// the French reason there is none. repondre's field `proposition` names the
// draft a reply started from.
void proposer_reponse(Contexte& ctx, Echange& e);
// POST /c/<tel>/prevenir (reference): the ready-notice of that repair,
// answered as repondre; a refusal gets its status with its French reason.
void prevenir_client(Contexte& ctx, Echange& e);
// POST /c/<tel>/reessayer/<mid>: a team member's failed message sent again.
void reessayer(Contexte& ctx, Echange& e);
// POST /c/<tel>/reagir/<mid> (emoji; empty takes it away): the shop's
// reaction on a message, answered as the actions below once Meta answered
// (a few seconds at most); a refusal's reason is in the conversation's notes.
void reagir(Contexte& ctx, Echange& e);
void reprendre(Contexte& ctx, Echange& e);
void rendre(Contexte& ctx, Echange& e);
void attribuer(Contexte& ctx, Echange& e);
void boutique_conv(Contexte& ctx, Echange& e);

}  // namespace velk::pages
