// The conversation console: list, conversation page, JSON endpoints and actions.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

void conversations(Contexte& ctx, Echange& e);
void conversation(Contexte& ctx, Echange& e);
// GET /api/conversations: the list's records, each as vue_conversation gives it
// (its link keeps the request's list query).
void api_conversations(Contexte& ctx, Echange& e);
void api_etat(Contexte& ctx, Echange& e);
// GET /api/c/<tel>/messages[?apres=<id>]: {"conv", "messages"}, as vue_conversation
// and vue_message give them; polling does not mark the conversation read.
void api_messages(Contexte& ctx, Echange& e);
void repondre(Contexte& ctx, Echange& e);
void reprendre(Contexte& ctx, Echange& e);
void rendre(Contexte& ctx, Echange& e);
void attribuer(Contexte& ctx, Echange& e);
void boutique_conv(Contexte& ctx, Echange& e);

}  // namespace velk::app
