/*
 * Both simulator endpoints ignore the context and answer 501 with the same fixed French text.
 */
#include "app/pipeline/simulateur.h"

#include "app/server/web.h"

namespace velk::app {

void simulateur(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void api_simulateur(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
