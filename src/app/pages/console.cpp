/*
 * Answers each console route handled here with status 501 and the same French sentence. The
 * handlers leave their Contexte unnamed because they neither read nor change shared state.
 */
#include "app/pages/console.h"

#include "app/server/web.h"

namespace velk::app {

void conversations(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void conversation(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void api_conversations(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void api_etat(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void api_messages(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

// The form is not read and nothing is sent to the client or stored; the 501 status tells the
// caller so.
void repondre(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reprendre(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void rendre(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void attribuer(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void boutique_conv(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
