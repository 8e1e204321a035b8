// WhatsApp webhook endpoints: Meta's verification and its notifications.
// Both stand outside the request guard: the verify token and the signature
// with the app secret are what admit a request.
#pragma once

#include "commun/json.h"
#include "pages/contexte.h"

namespace velk::app {

void webhook_meta_verif(Contexte& ctx, Echange& e);
void webhook_meta(Contexte& ctx, Echange& e);

}  // namespace velk::app
