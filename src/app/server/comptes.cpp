/*
 * The installation, login, logout, team and own-account handlers ignore the context and answer
 * every request with 501 and the same fixed French text; none of them reads or changes a session
 * or an account.
 */
#include "app/server/comptes.h"

#include "app/server/web.h"

namespace velk::app {

void installation(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void connexion(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void deconnexion(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_equipe(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_equipe_maj(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

void reglages_compte(Contexte&, Echange& e) {
    e.texte(501, "Cette page n'est pas encore disponible.");
}

}  // namespace velk::app
