/*
 * Answers both WhatsApp settings handlers with status 501 and a fixed notice, leaving the settings
 * untouched.
 */
#include "app/pages/whatsapp.h"

#include "app/server/web.h"

namespace velk::app {

void reglages_whatsapp(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_whatsapp_activer(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
