#include "app/pipeline/webhook.h"

#include "app/server/web.h"

namespace velk::app {

void webhook_meta_verif(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void webhook_meta(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
