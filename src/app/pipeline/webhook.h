// WhatsApp webhook endpoints: Meta's verification and its notifications.
#pragma once

#include "app/server/contexte.h"

namespace velk::app {

void webhook_meta_verif(Contexte& ctx, Echange& e);
void webhook_meta(Contexte& ctx, Echange& e);

}  // namespace velk::app
