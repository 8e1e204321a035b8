// Linking the shop's WhatsApp number.
#pragma once

#include "pages/contexte.h"

namespace velk::app {

void reglages_whatsapp(Contexte& ctx, Echange& e);
void reglages_whatsapp_activer(Contexte& ctx, Echange& e);

}  // namespace velk::app
