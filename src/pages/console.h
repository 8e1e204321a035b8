// The conversation console: list, conversation page, JSON endpoints and actions.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

void conversations(Contexte& ctx, Echange& e);
void conversation(Contexte& ctx, Echange& e);
void api_conversations(Contexte& ctx, Echange& e);
void api_etat(Contexte& ctx, Echange& e);
void api_messages(Contexte& ctx, Echange& e);
void repondre(Contexte& ctx, Echange& e);
void reprendre(Contexte& ctx, Echange& e);
void rendre(Contexte& ctx, Echange& e);
void attribuer(Contexte& ctx, Echange& e);
void boutique_conv(Contexte& ctx, Echange& e);

}  // namespace velk::app
